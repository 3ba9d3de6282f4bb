#pragma once
// A cpp-httplib server on a loopback address (127.0.0.1 unless told) at an ephemeral port, run on
// its own thread for one test.

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace velmora::testing {

class TestServer {
 public:
  httplib::Server server;

  ~TestServer() { stop(); }

  // Starts serving the handlers registered so far; gives the base address.
  std::string start(std::string host = "127.0.0.1") {
    host_ = std::move(host);
    port_ = server.bind_to_any_port(host_);
    thread_ = std::thread([this] { server.listen_after_bind(); });
    // stop() only reaches a server that runs: wait for it, or a quick stop would hang the join.
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return base();
  }
  std::string base() const { return "http://" + host_ + ":" + std::to_string(port_); }
  int port() const { return port_; }
  void stop() {
    server.stop();
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::string host_;
  int port_ = 0;
  std::thread thread_;
};

// Holds a handler back (a server that stalls) until the test opens it, or for at most a minute
// so that a failing test still ends.
class Gate {
 public:
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, std::chrono::minutes(1), [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
};

}  // namespace velmora::testing
