#pragma once
// The sign-in loopback listener: a tiny HTTP server on 127.0.0.1 that answers every request with
// the page it was given and reports each request's full address, so that the page that started it
// can pick the authorization redirect out of them. The page, not the listener, decides which
// address counts (the redirect path with the state it generated).

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "shell/result.h"

namespace velmora {

class OAuthListeners {
 public:
  using OnUrl = std::function<void(std::string url)>;

  OAuthListeners();
  ~OAuthListeners();
  OAuthListeners(const OAuthListeners&) = delete;
  OAuthListeners& operator=(const OAuthListeners&) = delete;

  // Listens on the first of `ports` that can be bound (0: any free port); the port bound.
  Result<std::uint16_t> start(const std::vector<std::uint16_t>& ports, std::string response,
                              OnUrl on_url);
  Result<void> cancel(std::uint16_t port);

 private:
  struct Listener;
  std::mutex mutex_;
  std::map<std::uint16_t, std::unique_ptr<Listener>> listeners_;
};

// The address a request head asked for: "http://" + its Host header (or `fallback_host`) + its
// target; empty when the head is not an HTTP request.
std::string request_url(const std::string& head, const std::string& fallback_host);

}  // namespace velmora
