#include "shell/app_config.h"

#include <fmt/format.h>

#include <algorithm>

namespace velmora {
using nlohmann::json;

namespace {

template <class T>
void read(const json& o, const char* key, T& into) {
  if (auto it = o.find(key); it != o.end() && !it->is_null()) into = it->get<T>();
}

void append_unique(std::vector<std::string>& to, const std::vector<std::string>& from) {
  for (auto& s : from)
    if (std::find(to.begin(), to.end(), s) == to.end()) to.push_back(s);
}

}  // namespace

Result<WindowConfig> window_config_from_json(const json& o) {
  if (!o.is_object()) return fail("a window description must be an object");
  WindowConfig w;
  try {
    read(o, "label", w.label);
    read(o, "url", w.url);
    read(o, "title", w.title);
    read(o, "width", w.width);
    read(o, "height", w.height);
    read(o, "visible", w.visible);
    read(o, "decorations", w.decorations);
    read(o, "transparent", w.transparent);
    read(o, "shadow", w.shadow);
    read(o, "resizable", w.resizable);
    read(o, "maximizable", w.maximizable);
    read(o, "minimizable", w.minimizable);
    read(o, "closable", w.closable);
    read(o, "alwaysOnTop", w.always_on_top);
    read(o, "focus", w.focus);
    read(o, "center", w.center);
    if (o.contains("x") && !o["x"].is_null()) w.x = o["x"].get<int>();
    if (o.contains("y") && !o["y"].is_null()) w.y = o["y"].get<int>();
  } catch (const json::exception& e) {
    return fail(fmt::format("invalid window description: {}", e.what()));
  }
  if (w.label.empty()) return fail("a window needs a label");
  if (w.width <= 0 || w.height <= 0) return fail("a window needs a positive size");
  return w;
}

Result<AppConfig> parse_app_config(std::string_view text) {
  AppConfig c;
  try {
    const json o = json::parse(text);
    c.product_name = o.at("productName").get<std::string>();
    c.version = o.at("version").get<std::string>();
    c.identifier = o.at("identifier").get<std::string>();
    for (auto& w : o.at("windows")) {
      auto window = window_config_from_json(w);
      if (!window) return fail(window.error());
      c.windows.push_back(std::move(*window));
    }
    const json& security = o.at("security");
    c.csp = security.at("csp").get<std::vector<std::vector<std::string>>>();
    read(security, "serviceOrigins", c.service_origins);
    read(security, "storageOrigins", c.storage_origins);
    read(security, "assetScope", c.asset_scope);
    c.deep_link_schemes =
        o.at("plugins").at("deep-link").at("desktop").at("schemes").get<std::vector<std::string>>();
  } catch (const json::exception& e) {
    return fail(fmt::format("the application configuration is invalid: {}", e.what()));
  }
  return c;
}

std::string base_csp(const AppConfig& config, const std::vector<std::string>& extra_services) {
  std::vector<std::string> services = config.service_origins;
  append_unique(services, config.storage_origins);
  append_unique(services, extra_services);
  std::string out;
  for (auto& directive : config.csp) {
    if (directive.empty()) continue;
    if (!out.empty()) out += "; ";
    out += directive[0];
    for (size_t i = 1; i < directive.size(); ++i) {
      const auto& source = directive[i];
      const auto* expand = source == "$STORAGE"    ? &config.storage_origins
                           : source == "$SERVICES" ? &services
                                                   : nullptr;
      if (expand) {
        for (auto& s : *expand) out += " " + s;
      } else {
        out += " " + source;
      }
    }
  }
  return out;
}

}  // namespace velmora
