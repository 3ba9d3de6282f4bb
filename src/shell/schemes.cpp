// The schemes: app:// serves the embedded front-end, with each page's security policy, and
// asset:// the files of the folders the configuration opens to the pages.
#include <gio/gio.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <fmt/format.h>

#include "base/input_file.h"
#include "shell/gtk_app.h"
#include "shell/page_binding.h"

namespace velmora {
namespace fs = std::filesystem;

namespace {

// Serves one response of a custom scheme.
void respond(WebKitURISchemeRequest* request, int status, const std::string& mime, std::string body,
             const std::vector<std::pair<std::string, std::string>>& headers) {
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(h, "Content-Type", mime.c_str());
  soup_message_headers_append(h, "Content-Length", std::to_string(body.size()).c_str());
  for (auto& [name, value] : headers) soup_message_headers_append(h, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, h);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void refuse(WebKitURISchemeRequest* request, const std::string& why) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, why.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

std::string range_header(WebKitURISchemeRequest* request) {
  SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request);
  const char* range = h ? soup_message_headers_get_one(h, "Range") : nullptr;
  return range ? range : "";
}

// Answers a request for `size` bytes, honouring a single byte range; `read(first, count)` gives
// the bytes.
void respond_ranged(WebKitURISchemeRequest* request, const std::string& mime, uint64_t size,
                    const std::function<std::string(uint64_t, uint64_t)>& read,
                    std::vector<std::pair<std::string, std::string>> headers) {
  headers.emplace_back("Accept-Ranges", "bytes");
  const std::string header = range_header(request);
  if (!header.empty()) {
    if (auto range = parse_range(header, size)) {
      headers.emplace_back("Content-Range",
                           fmt::format("bytes {}-{}/{}", range->first, range->last, size));
      respond(request, 206, mime, read(range->first, range->last - range->first + 1), headers);
    } else {
      headers.emplace_back("Content-Range", fmt::format("bytes */{}", size));
      respond(request, 416, mime, "", headers);
    }
    return;
  }
  respond(request, 200, mime, read(0, size), headers);
}

// The folders the asset scheme may read, from the configuration's names.
std::vector<fs::path> asset_roots(const std::vector<std::string>& scope, const Folders& folders) {
  std::vector<fs::path> roots;
  for (const auto& entry : scope) {
    const std::pair<std::string_view, const fs::path*> names[] = {
        {"$EXE", &folders.exe_dir},
        {"$APPDATA", &folders.app_data},
        {"$APPLOCALDATA", &folders.app_local_data},
        {"$APPLOG", &folders.app_log},
    };
    for (auto& [name, base] : names) {
      if (!std::string_view(entry).starts_with(name) || base->empty()) continue;
      auto rest = std::string_view(entry).substr(name.size());
      if (!rest.empty() && rest.front() != '/') continue;
      roots.push_back(rest.empty() ? *base : *base / fs::path(rest.substr(1)));
    }
  }
  return roots;
}

}  // namespace

void GtkApp::register_schemes() {
  asset_roots_ = asset_roots(context_.config.asset_scope, folders_);
  auto scheme = [this](const char* name, void (*serve)(WebKitURISchemeRequest*, gpointer)) {
    webkit_web_context_register_uri_scheme(web_context_, name, serve, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
    webkit_security_manager_register_uri_scheme_as_secure(security, name);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name);
  };
  scheme(
      "app",
      +[](WebKitURISchemeRequest* r, gpointer self) { static_cast<GtkApp*>(self)->serve_app(r); });
  scheme(
      "asset", +[](WebKitURISchemeRequest* r, gpointer self) {
        static_cast<GtkApp*>(self)->serve_asset(r);
      });
}

void GtkApp::serve_app(void* r) {
  auto* request = static_cast<WebKitURISchemeRequest*>(r);
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto found = find_asset(context_.assets, path ? path : "/");
  if (!found) {
    refuse(request, fmt::format("asset not found: {}", path ? path : ""));
    return;
  }
  std::string mime = mime_type(found->path, found->bytes);
  std::vector<std::pair<std::string, std::string>> headers;
  if (mime == "text/html") {
    const auto nonce = fresh_nonce();
    if (!nonce) {
      refuse(request, fmt::format("no random bytes for the page's nonce: {}", found->path));
      return;
    }
    auto page = prepare_page(std::move(found->bytes), csp_, context_.assets.csp_hashes(found->path),
                             *nonce);
    found->bytes = std::move(page.html);
    headers.emplace_back("Content-Security-Policy", page.csp);
    mime = "text/html; charset=utf-8";
  }
  auto bytes = std::make_shared<std::string>(std::move(found->bytes));
  respond_ranged(
      request, mime, bytes->size(),
      [bytes](uint64_t first, uint64_t count) { return bytes->substr(first, count); },
      std::move(headers));
}

void GtkApp::serve_asset(void* r) {
  auto* request = static_cast<WebKitURISchemeRequest*>(r);
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto file = scoped_file(path ? path : "", asset_roots_);
  if (!file) {
    refuse(request, file.error());
    return;
  }
  std::error_code ec;
  const auto size = fs::file_size(*file, ec);
  if (ec) {
    refuse(request, fmt::format("asset not readable: {}", file->string()));
    return;
  }
  std::string head;
  {
    InputFile in(*file);
    head.resize(std::min<uint64_t>(size, 16));
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
  }
  respond_ranged(request, mime_type(file->string(), head), size,
                 [f = *file](uint64_t first, uint64_t count) {
                   std::string out(count, '\0');
                   InputFile in(f);
                   in.seekg(static_cast<std::streamoff>(first));
                   in.read(out.data(), static_cast<std::streamsize>(count));
                   out.resize(static_cast<size_t>(in.gcount()));
                   return out;
                 },
                 {{"Access-Control-Allow-Origin", std::string(kAppOrigin)}});
}

}  // namespace velmora
