#include "base/server_control.h"

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>

#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

namespace velmora {

struct ServerControl::Shared {
  mutable std::mutex mutex;      // guards the two below
  std::shared_ptr<Run> latest;   // of the last start
  std::shared_ptr<Run> serving;  // the last run that bound
};

// One start: its bind attempts, then its listener. A run holds the control's state only weakly:
// once the control is gone, nothing of it is left to report to.
class ServerControl::Run : public std::enable_shared_from_this<Run> {
 public:
  Run(std::weak_ptr<Shared> shared, asio::any_io_executor executor, ServerRun hooks)
      : shared_(std::move(shared)),
        strand_(asio::make_strand(executor)),
        retry_(strand_),
        hooks_(std::move(hooks)) {}

  std::atomic<bool> running{false};
  std::atomic<std::uint16_t> port{0};

  void begin() {
    asio::post(strand_, [self = shared_from_this()] { self->attempt(1); });
  }

  bool is_stopped() {
    std::lock_guard lock(mutex_);
    return stopped_;
  }

  // Runs `next` once this run has ended: its port is free again by then.
  void when_ended(std::function<void()> next) {
    {
      std::lock_guard lock(mutex_);
      if (!ended_) {
        after_end_.push_back(std::move(next));
        return;
      }
    }
    next();
  }

  // Stops the run on its strand; a second stop changes nothing.
  void stop(bool quiet) {
    bool ended = false;
    {
      std::lock_guard lock(mutex_);
      if (stopped_) return;
      stopped_ = true;
      quiet_ = quiet;
      ended = ended_;
    }
    if (ended) {
      if (!quiet && hooks_.joined) hooks_.joined();
      return;
    }
    running = false;
    asio::post(strand_, [self = shared_from_this()] {
      self->retry_.cancel();
      if (self->acceptor_) self->acceptor_->stop();
    });
  }

 private:
  void attempt(int n) {
    if (is_stopped()) return end({ServerEnded::kAborted, quiet(), std::nullopt});
    auto bound = hooks_.bind();
    if (!bound) {
      if (hooks_.bind_failed) hooks_.bind_failed(n, bound.error());
      retry_.expires_after(hooks_.bind_retry_delay);
      retry_.async_wait([self = shared_from_this(), n](asio::error_code) {
        if (!self->is_stopped() && n >= self->hooks_.bind_attempts)
          return self->end({ServerEnded::kGaveUp, false, std::nullopt});
        self->attempt(n + 1);
      });
      return;
    }
    bool serving = false;
    {
      std::lock_guard lock(mutex_);
      acceptor_ = bound->acceptor;
      // A stop that came during the bind finds the listener set now: its posted work closes it,
      // and the run ends as stopped without ever counting as running.
      serving = !stopped_;
      running = serving;
    }
    port = acceptor_->port();
    if (serving) {
      take_over();
      if (hooks_.started) hooks_.started();
    }
    acceptor_->start(
        std::move(bound->serve),
        [self = shared_from_this()](std::optional<std::string> error) {
          asio::post(self->strand_, [self, error] { self->listener_ended(error); });
        },
        hooks_.log_target);
  }

  // The control reports this run from now on; every run before it has ended by now.
  void take_over() {
    const auto shared = shared_.lock();
    if (!shared) return;
    std::lock_guard lock(shared->mutex);
    shared->serving = shared_from_this();
  }

  // The end of a run stopped, by a stop or a later start, is a stop, whatever its listener says:
  // only the run the control still reports can end on its own.
  void listener_ended(const std::optional<std::string>& error) {
    if (is_stopped()) return end({ServerEnded::kStopped, quiet(), std::nullopt});
    end({ServerEnded::kFailed, false, error});
  }

  void end(const ServerEnded& how) {
    running = false;
    if (hooks_.ended) hooks_.ended(how);
    std::vector<std::function<void()>> next;
    bool joined = false;
    {
      std::lock_guard lock(mutex_);
      ended_ = true;
      joined = stopped_ && !quiet_;
      next.swap(after_end_);
    }
    if (joined && hooks_.joined) hooks_.joined();
    for (auto& f : next) f();
  }

  bool quiet() {
    std::lock_guard lock(mutex_);
    return quiet_;
  }

  const std::weak_ptr<Shared> shared_;
  asio::strand<asio::any_io_executor> strand_;
  asio::steady_timer retry_;                    // strand only
  std::shared_ptr<LoopbackAcceptor> acceptor_;  // strand only once set
  const ServerRun hooks_;

  std::mutex mutex_;      // guards the fields below
  bool stopped_ = false;  // by a stop, a later start or the control's end
  bool quiet_ = false;    // stopped without events
  bool ended_ = false;
  std::vector<std::function<void()>> after_end_;
};

ServerControl::ServerControl() : shared_(std::make_shared<Shared>()) {}

ServerControl::~ServerControl() {
  stop(true);
}

void ServerControl::start(asio::any_io_executor executor, ServerRun hooks) {
  auto run = std::make_shared<Run>(shared_, executor, std::move(hooks));
  std::shared_ptr<Run> last;
  {
    std::lock_guard lock(shared_->mutex);
    last = std::exchange(shared_->latest, run);
  }
  if (!last) return run->begin();
  // A run that gave up, or one stopped a moment ago, may still hold the port: bind after it.
  last->stop(true);
  last->when_ended([run] { run->begin(); });
}

void ServerControl::stop(bool quiet) {
  std::shared_ptr<Run> latest, serving;
  {
    std::lock_guard lock(shared_->mutex);
    latest = shared_->latest;
    serving = shared_->serving;
  }
  if (latest) latest->stop(quiet);
  if (serving && serving != latest) serving->stop(quiet);
}

bool ServerControl::running() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->serving && shared_->serving->running;
}

bool ServerControl::stopped() const {
  std::lock_guard lock(shared_->mutex);
  return !shared_->latest || shared_->latest->is_stopped();
}

std::uint16_t ServerControl::port() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->serving ? shared_->serving->port.load() : 0;
}

}  // namespace velmora
