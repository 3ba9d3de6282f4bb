// reg: the registry tool's command line for the one value the program keeps there, the
// automatic proxy configuration address:
//
//   reg add    "HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings" /v AutoConfigURL
//              [/t REG_SZ] /d <address> [/f]
//   reg delete "HKCU\...\Internet Settings" /v AutoConfigURL [/f]
//   reg query  "HKCU\...\Internet Settings" /v AutoConfigURL
//
// It answers with the registry tool's texts and exit codes (0 success, 1 failure). The value lives
// in GNOME's proxy settings (org.gnome.system.proxy: mode "auto" and autoconfig-url) when that
// schema is installed and its settings can be stored; otherwise in a state file in the user's
// configuration folder.
//
// GNOME's proxy settings are the user's own too (a manual proxy, a company's configuration
// address): the mode and address found when the value is set are kept in a file beside the state
// file, with the address written over them, and removing the value puts them back. They are put
// back only over that address: a setting the user changed since is theirs and stays, and the kept
// copy, stale from then on, is dropped (or replaced by what the user has now, at the next setting).
// The file stays until it is used or dropped, so a program that ended without removing the value
// still gets the user's setting back at the next removal.

#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gio.h>
#include <gio/gsettingsbackend.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/files.h"
#include "base/input_file.h"
#include "base/pac_address.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kKeyPath =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
constexpr std::string_view kValueName = "AutoConfigURL";
constexpr const char* kProxySchema = "org.gnome.system.proxy";

constexpr std::string_view kDone = "The operation completed successfully.\n";
constexpr std::string_view kNotFound =
    "ERROR: The system was unable to find the specified registry key or value.\n";
constexpr std::string_view kDenied = "ERROR: Access is denied.\n";
constexpr std::string_view kCancelled = "The operation was cancelled by the user.\n";

std::string upper(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  });
  return out;
}

bool same_ignoring_case(std::string_view a, std::string_view b) {
  return upper(a) == upper(b);
}

int syntax_error(std::string_view verb) {
  std::cerr << "ERROR: Invalid syntax.\nType \"REG " << (verb.empty() ? "" : upper(verb) + " ")
            << "/?\" for usage.\n";
  return 1;
}

// Where the value is kept.
class Store {
 public:
  virtual ~Store() = default;
  virtual std::optional<std::string> read() = 0;
  virtual bool write(const std::string& value) = 0;
  virtual bool remove() = 0;
};

// Writes `text` to a new file renamed over `file`, readable by its user only: a reader never sees
// half of it.
bool replace_file(const fs::path& file, const std::string& text) {
  return !file.empty() && !velmora::write_file_atomically(file, text, 0600);
}

std::optional<std::string> read_file(const fs::path& file) {
  velmora::InputFile in(file);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// GNOME's proxy mode and configuration address.
struct ProxySetting {
  std::string mode, url;
  // Whether it names our own PAC server.
  bool ours() const { return mode == "auto" && velmora::is_pac_address(url); }
};

// What the user had before we set the value, and the address we set over it.
struct KeptSetting {
  ProxySetting before;
  std::string written;  // empty in a copy kept before the address was recorded beside it

  // Whether `now` is still what we wrote over the kept setting: only then is the kept setting what
  // the user wants back.
  bool replaced_by(const ProxySetting& now) const {
    return written.empty() ? now.ours() : now.mode == "auto" && now.url == written;
  }
};

class GnomeStore final : public Store {
 public:
  GnomeStore(GSettings* settings, fs::path found_file)
      : settings_(settings), found_file_(std::move(found_file)) {}
  ~GnomeStore() override { g_object_unref(settings_); }

  std::optional<std::string> read() override {
    auto now = current();
    if (now.mode != "auto" || now.url.empty()) return std::nullopt;
    return now.url;
  }
  bool write(const std::string& value) override {
    // What the user has goes aside first. Over our own address, the copy kept with it still holds
    // what the user had; a copy kept over anything else is stale, and what they have now counts.
    // Our own address with no copy that it replaced is nothing to go back to.
    const auto now = current();
    const auto kept = read_kept();
    KeptSetting next{now, value};
    if (kept && kept->replaced_by(now)) {
      next.before = kept->before;
    } else if (now.ours()) {
      next.before = {"none", ""};
    }
    if (!replace_file(found_file_,
                      next.before.mode + "\n" + next.before.url + "\n" + next.written + "\n"))
      return false;
    if (!g_settings_set_string(settings_, "autoconfig-url", value.c_str()) ||
        !g_settings_set_string(settings_, "mode", "auto"))
      return false;
    g_settings_sync();
    return read() == value;  // a back-end that could not store it reads back the old state
  }
  bool remove() override {
    const auto now = current();
    if (auto kept = read_kept(); kept && kept->replaced_by(now)) {
      if (!set(kept->before)) return false;
      drop_kept();
      return true;
    }
    // A copy kept over an address the user has changed since is stale.
    drop_kept();
    // A configuration address of the user's own stays; our own goes.
    if (!now.ours()) return false;
    if (!g_settings_set_string(settings_, "mode", "none")) return false;
    g_settings_reset(settings_, "autoconfig-url");
    g_settings_sync();
    return !read();
  }

 private:
  std::string text(const char* key) {
    gchar* value = g_settings_get_string(settings_, key);
    std::string out = value ? value : "";
    g_free(value);
    return out;
  }
  ProxySetting current() { return {text("mode"), text("autoconfig-url")}; }
  bool set(const ProxySetting& setting) {
    if (!g_settings_set_string(settings_, "mode", setting.mode.c_str()) ||
        !g_settings_set_string(settings_, "autoconfig-url", setting.url.c_str()))
      return false;
    g_settings_sync();
    const auto now = current();
    return now.mode == setting.mode && now.url == setting.url;
  }
  std::optional<KeptSetting> read_kept() {
    auto found = read_file(found_file_);
    if (!found) return std::nullopt;
    std::istringstream lines(*found);
    KeptSetting kept;
    if (!std::getline(lines, kept.before.mode) || !std::getline(lines, kept.before.url))
      return std::nullopt;
    std::getline(lines, kept.written);
    return kept;
  }
  void drop_kept() {
    std::error_code ec;
    fs::remove(found_file_, ec);
  }
  GSettings* settings_;
  fs::path found_file_;
};

class FileStore final : public Store {
 public:
  explicit FileStore(fs::path file) : file_(std::move(file)) {}

  std::optional<std::string> read() override { return read_file(file_); }
  bool write(const std::string& value) override { return replace_file(file_, value); }
  bool remove() override {
    std::error_code ec;
    return fs::remove(file_, ec) && !ec;
  }

 private:
  fs::path file_;
};

fs::path config_folder() {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') return xdg;
  if (const char* home = std::getenv("HOME"); home && *home == '/')
    return fs::path(home) / ".config";
  return {};
}

// Whether dconf finds a session bus to write through, where GIO looks for one: the address in the
// environment, $XDG_RUNTIME_DIR/bus, or else the bus that the X display offers (a desktop without
// a user bus, a virtual display). The display's bus is asked for only when there is a display,
// the way dconf itself will reach it: started on the display if none runs there yet.
bool session_bus_found() {
  if (const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS"); bus && *bus) return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::error_code ec;
  if (runtime && *runtime && fs::exists(fs::path(runtime) / "bus", ec)) return true;
  if (const char* display = std::getenv("DISPLAY"); !display || !*display) return false;
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    g_clear_error(&error);
    return false;
  }
  g_object_unref(bus);
  return true;
}

// GNOME's settings only when they would really be kept: the schema is installed, the settings
// back-end is not the in-memory one, and dconf (the usual back-end) has a session bus to write
// through.
bool settings_can_be_stored() {
  GSettingsBackend* backend = g_settings_backend_get_default();
  std::string_view type = G_OBJECT_TYPE_NAME(backend);
  g_object_unref(backend);
  if (type == "GMemorySettingsBackend") return false;
  if (type != "DConfSettingsBackend") return true;
  return session_bus_found();
}

std::unique_ptr<Store> open_store() {
  const auto folder = config_folder();
  const auto ours_folder = folder.empty() ? fs::path() : folder / "com.velmora.app";
  if (GSettingsSchemaSource* source = g_settings_schema_source_get_default()) {
    if (GSettingsSchema* schema = g_settings_schema_source_lookup(source, kProxySchema, TRUE)) {
      g_settings_schema_unref(schema);
      if (settings_can_be_stored() && !ours_folder.empty())
        return std::make_unique<GnomeStore>(g_settings_new(kProxySchema),
                                            ours_folder / "proxy-before-blocking");
    }
  }
  return std::make_unique<FileStore>(ours_folder.empty() ? fs::path() : ours_folder / kValueName);
}

// "HKCU\..." or "HKEY_CURRENT_USER\..." naming the Internet Settings key, in any case.
bool is_our_key(std::string_view key) {
  auto slash = key.find('\\');
  if (slash == std::string_view::npos) return false;
  auto root = key.substr(0, slash);
  return (same_ignoring_case(root, "HKCU") || same_ignoring_case(root, "HKEY_CURRENT_USER")) &&
         same_ignoring_case(key.substr(slash + 1), kKeyPath);
}

bool confirm(const std::string& question) {
  std::cout << question << std::flush;
  std::string answer;
  if (!std::getline(std::cin, answer)) return false;
  return same_ignoring_case(answer, "y") || same_ignoring_case(answer, "yes");
}

struct Request {
  std::string verb;
  std::string key;
  std::optional<std::string> name;
  std::optional<std::string> type;
  std::optional<std::string> data;
  bool force = false;
};

// The switches after the key; false on anything unknown, repeated or missing its operand.
bool parse_switches(const std::vector<std::string>& args, Request& request) {
  for (size_t i = 2; i < args.size(); ++i) {
    auto flag = upper(args[i]);
    auto operand = [&](std::optional<std::string>& into) {
      if (into || i + 1 >= args.size()) return false;
      into = args[++i];
      return true;
    };
    if (flag == "/V") {
      if (!operand(request.name)) return false;
    } else if (flag == "/T") {
      if (!operand(request.type)) return false;
    } else if (flag == "/D") {
      if (!operand(request.data)) return false;
    } else if (flag == "/F") {
      if (request.force) return false;
      request.force = true;
    } else {
      return false;
    }
  }
  return true;
}

int run(const std::vector<std::string>& args) {
  if (args.empty()) return syntax_error("");
  Request request;
  request.verb = upper(args[0]);
  if (request.verb != "ADD" && request.verb != "DELETE" && request.verb != "QUERY")
    return syntax_error("");
  if (args.size() < 2 || !parse_switches(args, request) || !request.name)
    return syntax_error(request.verb);
  const bool add = request.verb == "ADD", remove = request.verb == "DELETE";
  if ((!add && (request.type || request.data)) || (request.verb == "QUERY" && request.force) ||
      (add && !request.data) || (request.type && upper(*request.type) != "REG_SZ"))
    return syntax_error(request.verb);
  request.key = args[1];

  const bool ours = is_our_key(request.key) && same_ignoring_case(*request.name, kValueName);
  if (!ours) {
    // This stand-in keeps no other value.
    std::cerr << (add ? kDenied : kNotFound);
    return 1;
  }

  auto store = open_store();
  auto current = store->read();
  if (add) {
    if (current && !request.force &&
        !confirm("Value " + *request.name + " exists, overwrite(Yes/No)? ")) {
      std::cout << kCancelled;
      return 1;
    }
    if (!store->write(*request.data)) {
      std::cerr << kDenied;
      return 1;
    }
    std::cout << kDone;
    return 0;
  }
  if (!current) {
    std::cerr << kNotFound;
    return 1;
  }
  if (remove) {
    if (!request.force && !confirm("Delete the registry value " + *request.name + " (Yes/No)? ")) {
      std::cout << kCancelled;
      return 1;
    }
    if (!store->remove()) {
      std::cerr << kDenied;
      return 1;
    }
    std::cout << kDone;
    return 0;
  }
  std::cout << "\nHKEY_CURRENT_USER\\" << kKeyPath << "\n    " << kValueName << "    REG_SZ    "
            << *current << "\n\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return run(std::vector<std::string>(argv + 1, argv + argc));
}
