#pragma once
// The runs of one loopback server, one after another on the one acceptor: each start binds (with
// as many attempts as the server allows), counts as running only once bound, and counts as
// stopped at any end, its own or asked for. Every step of a run, the server's hooks included,
// happens on the run's own strand, so that a stop, a later start and the listener's own end never
// race; a stop only posts its work and never waits (only `joined` runs in the stop itself, for a
// run that had already ended).
//
// Each run owns its hooks and what they hold, and holds the control only weakly: a run that ends
// after the control is gone (a stop at the program's end returns before the listener has closed)
// touches nothing freed.

#include <asio/any_io_executor.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/acceptor.h"
#include "base/result.h"

namespace velmora {

// A bound listener and what serves each of its connections.
struct BoundServer {
  std::shared_ptr<LoopbackAcceptor> acceptor;
  LoopbackAcceptor::Handler serve;
};

// How a run ended, as its end hook hears it.
struct ServerEnded {
  enum How {
    kGaveUp,   // no bind attempt succeeded
    kAborted,  // a stop came between its bind attempts
    kStopped,  // a stop, or a later start, ended it once bound
    kFailed,   // its listener ended on its own
  };
  How how;
  bool quiet = false;                // stopped without events
  std::optional<std::string> error;  // why a listener that ended on its own did
};

// What one start of a server does at each step of its run.
struct ServerRun {
  int bind_attempts = 1;
  std::chrono::milliseconds bind_retry_delay{0};
  std::function<Result<BoundServer>()> bind;
  // After each failed attempt, the last one included; the next follows the retry delay.
  std::function<void(int attempt, const std::string& error)> bind_failed;
  // Bound, and now counted as running; the listener starts accepting right after.
  std::function<void()> started;
  // Once per run, whatever ended it.
  std::function<void(const ServerEnded&)> ended;
  // A stop with events has seen the run end (whichever of the two came last).
  std::function<void()> joined;
  // Where the listener logs a refused accept.
  std::string log_target;
};

class ServerControl {
 public:
  ServerControl();
  ~ServerControl();  // stops whatever still runs, without events
  ServerControl(const ServerControl&) = delete;
  ServerControl& operator=(const ServerControl&) = delete;

  // The run's strand and its listener go on `executor`. A start stops the last run without events
  // and binds once that run has ended, so that a restart finds the port free.
  void start(asio::any_io_executor executor, ServerRun run);

  // Stops the last run and the one serving; `quiet` keeps their hooks from sending events. Never
  // waits.
  void stop(bool quiet);

  // Bound and serving: from a successful bind until a stop or the listener's end.
  bool running() const;
  // Whether nothing was started since the last stop.
  bool stopped() const;
  // The port of the last run that bound; zero while none has.
  std::uint16_t port() const;

 private:
  class Run;
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace velmora
