// Stands in for the speech engine: takes its arguments (-m voice model,
// -c voice configuration, -f output file), reads the text on standard input
// and writes the WAV file with espeak-ng in the voice the configuration's
// "espeak" "voice" names. Exits 0 on success.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/input_file.h"
#include "base/json.h"

namespace {

int usage(const char* why) {
  std::fprintf(stderr,
               "piper: %s\nusage: piper -m MODEL.onnx -c CONFIG.json -f OUTPUT.wav < text\n", why);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string model, config, output;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (i + 1 >= argc) return usage(("missing value after " + flag).c_str());
    const std::string value = argv[++i];
    if (flag == "-m" || flag == "--model")
      model = value;
    else if (flag == "-c" || flag == "--config")
      config = value;
    else if (flag == "-f" || flag == "--output_file")
      output = value;
    else
      return usage(("unknown option " + flag).c_str());
  }
  if (model.empty() || config.empty() || output.empty()) return usage("-m, -c and -f are required");
  // Opened close-on-exec: espeak-ng, which takes this process's place, has no use for them.
  if (!velmora::InputFile(model)) return usage(("cannot read the voice model " + model).c_str());
  velmora::InputFile config_file(config);
  if (!config_file) return usage(("cannot read the voice configuration " + config).c_str());
  const auto read = velmora::parse_json(config_file);
  if (!read || !read->is_object()) return usage("the voice configuration is not a JSON object");
  const nlohmann::json& settings = *read;
  std::string voice = "en-us";
  if (auto e = settings.find("espeak"); e != settings.end() && e->is_object()) {
    if (auto v = e->find("voice"); v != e->end() && v->is_string()) voice = v->get<std::string>();
  }
  // espeak-ng reads the same standard input to its end and writes the file.
  std::vector<const char*> args = {"espeak-ng",    "-v",      voice.c_str(), "-w",
                                   output.c_str(), "--stdin", nullptr};
  ::execv("/usr/bin/espeak-ng", const_cast<char* const*>(args.data()));
  std::fprintf(stderr, "piper: cannot start espeak-ng: %s\n", std::strerror(errno));
  return 1;
}
