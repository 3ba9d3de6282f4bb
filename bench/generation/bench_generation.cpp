// Measures generate_text against llama.cpp's own `simple` example (same
// release, same thread count) on one random-weight model, and
// download_model_file against curl fetching the same file from a loopback
// server. Prints both ratios last.
#include <httplib.h>
#include <llama.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <regex>
#include <string>
#include <thread>

#include "coach/download.h"
#include "coach/generation.h"
#include "coach/model.h"
#include "fake_app.h"
#include "tiny_model.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace velmora;

namespace {

constexpr int kTokens = 400;
constexpr size_t kDownloadBytes = size_t(512) << 20;

double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

std::string run_capture(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  pclose(p);
  return out;
}

// Our tokens per second: the whole generate_text call, context creation
// included; every token of the random model is one " w<number>" word.
double ours_tokens_per_second(const fs::path& model_path, const std::string& prompt) {
  auto model = coach::load_model(model_path);
  if (!model) {
    std::cerr << model.error() << "\n";
    return 0;
  }
  const auto start = Clock::now();
  auto answer = coach::generate_text(model->get(), prompt, kTokens);
  const double elapsed = seconds_since(start);
  if (!answer) {
    std::cerr << answer.error() << "\n";
    return 0;
  }
  size_t words = 0;
  for (size_t at = 0; (at = answer->find(" w", at)) != std::string::npos; ++at) ++words;
  if (words != kTokens) std::cerr << "generate_text stopped after " << words << " tokens\n";
  return static_cast<double>(words) / elapsed;
}

double simple_tokens_per_second(const fs::path& model_path, const std::string& prompt) {
  const std::string out =
      run_capture(std::string("'") + VELMORA_LLAMA_SIMPLE + "' -m '" + model_path.string() +
                  "' -n " + std::to_string(kTokens) + " '" + prompt + "' 2>&1");
  std::smatch m;
  if (!std::regex_search(out, m,
                         std::regex(R"(decoded (\d+) tokens in [\d.]+ s, speed: ([\d.]+) t/s)"))) {
    std::cerr << "llama-simple gave no speed:\n" << out << "\n";
    return 0;
  }
  return std::stod(m[2]);
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path work =
      argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "velmora-bench-generation";
  fs::create_directories(work);
  llama_log_set([](ggml_log_level, const char*, void*) {}, nullptr);

  // Generation.
  const fs::path model = work / "random.gguf";
  if (!fs::exists(model)) {
    std::cout << "writing the random model…\n";
    if (auto e = testing::write_random_model(model, {}); !e.empty()) {
      std::cerr << e << "\n";
      return 1;
    }
  }
  const std::string prompt = "Write a short note about deep work.";
  // A first short run brings the model file into memory for both sides.
  if (auto warm = coach::load_model(model)) (void)coach::generate_text(warm->get(), prompt, 8);
  // Best of three rounds, the two sides taking turns, so that a passing load
  // on the machine does not decide the ratio.
  double ours = 0, peer = 0;
  for (int round = 0; round < 3; ++round) {
    ours = std::max(ours, ours_tokens_per_second(model, prompt));
    peer = std::max(peer, simple_tokens_per_second(model, prompt));
  }
  std::cout << "generation: generate_text " << ours << " tokens/s, llama-simple " << peer
            << " tokens/s (" << std::thread::hardware_concurrency() << " threads)\n";

  // Download from loopback: one server for both clients.
  auto body = std::make_shared<std::string>(kDownloadBytes, 'v');
  httplib::Server server;
  server.Get("/model.gguf", [body](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(body->size(), "application/octet-stream",
                             [body](size_t offset, size_t length, httplib::DataSink& sink) {
                               return sink.write(body->data() + offset,
                                                 std::min<size_t>(length, 1 << 20));
                             });
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread listener([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/model.gguf";

  auto start = Clock::now();
  const int curl_rc =
      std::system(("curl -sS -o '" + (work / "curl.bin").string() + "' '" + url + "'").c_str());
  const double curl_s = seconds_since(start);

  testing::TempDir app_dir;
  testing::FakeApp app(app_dir.path());
  app.add_window("main");  // progress events are part of the work
  start = Clock::now();
  auto ours_dl = coach::download_model_file(app, url, work / "ours.bin", {1, "model", 2, 2});
  const double ours_s = seconds_since(start);
  server.stop();
  listener.join();
  if (curl_rc != 0 || !ours_dl || fs::file_size(work / "ours.bin") != kDownloadBytes) {
    std::cerr << "download failed: " << (ours_dl ? "curl" : ours_dl.error()) << "\n";
    return 1;
  }
  fs::remove(work / "ours.bin");
  fs::remove(work / "curl.bin");
  const double mib = static_cast<double>(kDownloadBytes >> 20);
  std::cout << "download: download_model_file " << mib / ours_s << " MiB/s, curl " << mib / curl_s
            << " MiB/s (" << app.events_named("model-download-progress").size()
            << " progress events)\n";

  std::printf("ratio generation (generate_text / llama-simple, goal >= 0.95): %.3f\n",
              peer > 0 ? ours / peer : 0.0);
  std::printf("ratio download (download_model_file / curl, goal >= 0.9): %.3f\n", curl_s / ours_s);
  return 0;
}
