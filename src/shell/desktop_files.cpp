#include "shell/desktop_files.h"

#include <fmt/format.h>

#include <cstdlib>
#include <sstream>

#include "base/files.h"
#include "base/input_file.h"

namespace velmora {
namespace fs = std::filesystem;

namespace {

constexpr const char* kEntryName = "velmora.desktop";

fs::path env_dir(const char* name, const char* below_home) {
  if (const char* v = std::getenv(name); v && *v == '/') return v;
  if (const char* h = std::getenv("HOME"); h && *h == '/') return fs::path(h) / below_home;
  return {};
}

std::string read_all(const fs::path& file) {
  InputFile in(file);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Replaces `file` in one step, so a reader never sees half a file.
Result<void> write_file(const fs::path& file, const std::string& text) {
  if (auto error = write_file_atomically(file, text))
    return fail(fmt::format("cannot write {}: {}", file.string(), error.message()));
  return {};
}

std::string entry(const std::string& exec, const std::string& extra) {
  return fmt::format(
      "[Desktop Entry]\nType=Application\nName=Velmora\nComment=Focus sessions\nExec={}\n"
      "Terminal=false\nCategories=Utility;\n{}",
      exec, extra);
}

}  // namespace

fs::path xdg_config_home() {
  return env_dir("XDG_CONFIG_HOME", ".config");
}
fs::path xdg_data_home() {
  return env_dir("XDG_DATA_HOME", ".local/share");
}

std::string exec_quote(const std::string& arg) {
  const bool plain =
      !arg.empty() && arg.find_first_of(" \t\n\"'\\><~|&;$*?#()`=%") == std::string::npos;
  if (plain) return arg;
  std::string out = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    if (c == '%') out += '%';  // a literal percent is doubled
    out += c;
  }
  out += '"';
  // Inside a desktop file's string value a backslash itself is escaped once more.
  std::string escaped;
  for (char c : out) {
    if (c == '\\') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

fs::path autostart_file(const fs::path& config_home) {
  return config_home / "autostart" / kEntryName;
}

Result<void> enable_autostart(const fs::path& config_home, const fs::path& exe,
                              const std::vector<std::string>& args) {
  if (config_home.empty()) return fail("no configuration folder (HOME is not set)");
  std::string exec = exec_quote(exe.string());
  for (auto& a : args) exec += " " + exec_quote(a);
  return write_file(autostart_file(config_home), entry(exec, "X-GNOME-Autostart-enabled=true\n"));
}

Result<void> disable_autostart(const fs::path& config_home) {
  std::error_code ec;
  fs::remove(autostart_file(config_home), ec);
  if (ec) return fail(fmt::format("cannot remove the autostart entry: {}", ec.message()));
  return {};
}

bool autostart_enabled(const fs::path& config_home) {
  std::error_code ec;
  return !config_home.empty() && fs::exists(autostart_file(config_home), ec);
}

Result<void> install_url_scheme_handler(const fs::path& data_home, const fs::path& config_home,
                                        const fs::path& exe, const std::string& scheme) {
  if (data_home.empty() || config_home.empty()) return fail("no data folder (HOME is not set)");
  const std::string mime = "x-scheme-handler/" + scheme;
  const fs::path app_entry = data_home / "applications" / kEntryName;
  const std::string text =
      entry(exec_quote(exe.string()) + " %u", fmt::format("MimeType={};\nNoDisplay=true\n", mime));
  if (read_all(app_entry) != text)
    if (auto written = write_file(app_entry, text); !written) return written;

  // mimeapps.list: set our entry as the scheme's default, keeping every other line.
  const fs::path list = config_home / "mimeapps.list";
  std::istringstream in(read_all(list));
  std::string line, section, out;
  bool in_defaults = false, had_defaults = false, done = false;
  const std::string wanted = mime + "=" + kEntryName;
  while (std::getline(in, line)) {
    if (!line.empty() && line.front() == '[') {
      if (in_defaults && !done) {
        out += wanted + "\n";
        done = true;
      }
      in_defaults = line == "[Default Applications]";
      had_defaults = had_defaults || in_defaults;
    } else if (in_defaults && line.starts_with(mime + "=")) {
      if (line == wanted)
        done = true;
      else
        continue;  // another program's claim on our scheme is replaced
    }
    out += line + "\n";
  }
  if (in_defaults && !done) {
    out += wanted + "\n";
    done = true;
  }
  if (!had_defaults) out += "[Default Applications]\n" + wanted + "\n";
  if (out == read_all(list)) return {};
  return write_file(list, out);
}

}  // namespace velmora
