#include "base/server_control.h"

#include <gtest/gtest.h>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/read.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velmora {
namespace {

using namespace std::chrono_literals;

// What the hooks of the runs saw, in order.
class Steps {
 public:
  void add(std::string step) {
    std::lock_guard lock(mutex_);
    list_.push_back(std::move(step));
    changed_.notify_all();
  }
  bool wait_for(std::size_t n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return list_.size() >= n; });
  }
  std::vector<std::string> list() {
    std::lock_guard lock(mutex_);
    return list_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> list_;
};

const char* how_text(ServerEnded::How how) {
  switch (how) {
    case ServerEnded::kGaveUp:
      return "gave up";
    case ServerEnded::kAborted:
      return "aborted";
    case ServerEnded::kStopped:
      return "stopped";
    case ServerEnded::kFailed:
      return "failed";
  }
  return "?";
}

// A connection's handler that answers one byte, then closes.
asio::awaitable<void> answer_one_byte(asio::ip::tcp::socket socket, HeadArrived) {
  asio::error_code ec;
  co_await asio::async_write(socket, asio::buffer("x", 1),
                             asio::redirect_error(asio::use_awaitable, ec));
}

// A server whose bind is refused `refusals` times before it binds `port` (0: any free one), and
// which writes each step of its run down as "<name> <step>", saying at the steps before and after
// its bind whether `control` counts as running. Its run holds it and the steps: a run may end
// after the test has let go of both.
struct TestServer : std::enable_shared_from_this<TestServer> {
  TestServer(std::string name, int refusals = 0, int attempts = 1, std::uint16_t port = 0)
      : name(std::move(name)), refusals(refusals), attempts(attempts), port(port) {}

  const std::string name;
  int refusals;
  const int attempts;
  const std::uint16_t port;
  std::chrono::milliseconds retry_delay = 20ms;
  std::shared_ptr<LoopbackAcceptor> acceptor;  // once bound

  ServerRun run(asio::any_io_executor executor, std::shared_ptr<Steps> steps,
                const ServerControl& control) {
    ServerRun run;
    run.bind_attempts = attempts;
    run.bind_retry_delay = retry_delay;
    run.bind = [self = shared_from_this(), executor]() -> Result<BoundServer> {
      if (self->refusals > 0) {
        --self->refusals;
        return fail("refused");
      }
      auto bound = LoopbackAcceptor::bind(executor, self->port);
      if (!bound) return fail(bound.error());
      self->acceptor = *bound;
      return BoundServer{self->acceptor, answer_one_byte};
    };
    const auto running = [&control] { return control.running() ? "running" : "not running"; };
    run.bind_failed = [name = name, steps, running](int n, const std::string& error) {
      steps->add(name + " bind " + std::to_string(n) + " " + error + ", " + running());
    };
    run.started = [name = name, steps, running] { steps->add(name + " started, " + running()); };
    run.ended = [name = name, steps](const ServerEnded& end) {
      steps->add(name + " " + how_text(end.how) + (end.quiet ? " quietly" : "") +
                 (end.error ? ": " + *end.error : ""));
    };
    run.joined = [name = name, steps] { steps->add(name + " joined"); };
    run.log_target = "server-control-test";
    return run;
  }
};

// The byte a server of ours answers on `port`; empty when nothing answers there.
std::string answer_on(std::uint16_t port) {
  asio::io_context io;
  asio::ip::tcp::socket client(io);
  asio::error_code ec;
  client.connect({asio::ip::make_address("127.0.0.1"), port}, ec);
  if (ec) return "";
  char byte = 0;
  asio::read(client, asio::buffer(&byte, 1), ec);
  return ec ? "" : std::string(1, byte);
}

struct ServerControlTest : ::testing::Test {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
  std::thread loop{[this] { io.run(); }};
  std::shared_ptr<Steps> steps = std::make_shared<Steps>();

  void start(ServerControl& control, const std::shared_ptr<TestServer>& server) {
    control.start(io.get_executor(), server->run(io.get_executor(), steps, control));
  }

  ~ServerControlTest() override {
    work.reset();
    io.stop();
    loop.join();
  }
};

// A run counts as running only once bound, retries as its server allows, and ends once when no
// attempt binds.
TEST_F(ServerControlTest, BindsWithTheServersRetriesAndCountsAsRunningOnlyOnceBound) {
  struct Case {
    int refusals;
    int attempts;
    std::vector<std::string> steps;
  };
  const Case cases[] = {
      {0, 1, {"s started, running"}},
      {2,
       3,
       {"s bind 1 refused, not running", "s bind 2 refused, not running", "s started, running"}},
      {1, 1, {"s bind 1 refused, not running", "s gave up"}},
      {3, 2, {"s bind 1 refused, not running", "s bind 2 refused, not running", "s gave up"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.refusals << " refusals, " << c.attempts << " attempts");
    steps = std::make_shared<Steps>();
    ServerControl control;
    start(control, std::make_shared<TestServer>("s", c.refusals, c.attempts));
    ASSERT_TRUE(steps->wait_for(c.steps.size()));
    std::this_thread::sleep_for(100ms);  // nothing more comes: the end is told once
    EXPECT_EQ(steps->list(), c.steps);
    const bool bound = c.refusals < c.attempts;
    EXPECT_EQ(control.running(), bound);
    EXPECT_EQ(answer_on(control.port()), bound ? "x" : "");
  }
}

// Whatever ends a run, the control counts it as stopped from then on and the end hook hears how.
TEST_F(ServerControlTest, EveryEndIsReportedOnceAndCountsAsStopped) {
  struct Case {
    const char* name;
    int refusals;
    // What ends the run once it has bound or has failed its first attempt.
    std::function<void(ServerControl&, TestServer&)> end;
    std::vector<std::string> steps;  // after the first step
  };
  const auto stop = [](ServerControl& c, TestServer&) { c.stop(false); };
  const std::vector<Case> cases = {
      {"a stop", 0, stop, {"s stopped", "s joined"}},
      {"a quiet stop",
       0,
       [](ServerControl& c, TestServer&) { c.stop(true); },
       {"s stopped quietly"}},
      {"a stop between bind attempts", 1, stop, {"s aborted", "s joined"}},
      {"the listener's own end",
       0,
       [](ServerControl&, TestServer& s) { s.acceptor->stop(); },
       {"s failed"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    steps = std::make_shared<Steps>();
    ServerControl control;
    const auto server = std::make_shared<TestServer>("s", c.refusals, 40);
    server->retry_delay = 10s;  // the stop comes first
    start(control, server);
    ASSERT_TRUE(steps->wait_for(1));
    const auto port = control.port();
    c.end(control, *server);
    ASSERT_TRUE(steps->wait_for(1 + c.steps.size()));
    std::this_thread::sleep_for(100ms);
    const auto all = steps->list();
    EXPECT_EQ(std::vector<std::string>(all.begin() + 1, all.end()), c.steps);
    EXPECT_FALSE(control.running());
    if (port != 0) {
      EXPECT_EQ(answer_on(port), "");
    }
  }
}

// A stop counts at once, before the listener has closed on its loop.
TEST_F(ServerControlTest, AStopCountsAtOnce) {
  ServerControl control;
  start(control, std::make_shared<TestServer>("s"));
  ASSERT_TRUE(steps->wait_for(1));
  ASSERT_TRUE(control.running());
  asio::post(io, [] { std::this_thread::sleep_for(200ms); });  // the loop is busy meanwhile
  control.stop(false);
  EXPECT_FALSE(control.running());
  EXPECT_TRUE(control.stopped());
  ASSERT_TRUE(steps->wait_for(3));
}

// A stop after the run has given up still tells that the run is over.
TEST_F(ServerControlTest, AStopAfterTheRunGaveUpIsToldTheRunHasEnded) {
  ServerControl control;
  start(control, std::make_shared<TestServer>("s", 1, 1));
  ASSERT_TRUE(steps->wait_for(2));
  EXPECT_FALSE(control.stopped());
  control.stop(false);
  EXPECT_TRUE(control.stopped());
  ASSERT_TRUE(steps->wait_for(3));
  std::this_thread::sleep_for(100ms);  // told once
  EXPECT_EQ(steps->list(),
            (std::vector<std::string>{"s bind 1 refused, not running", "s gave up", "s joined"}));
}

// A restart that waits for the last run binds that run's port as soon as it is free: the last
// run's end, late as it comes, is a quiet stop and leaves the new run counted as running.
TEST_F(ServerControlTest, ARestartAfterTheLastRunBindsItsPortOnceFree) {
  ServerControl control;
  start(control, std::make_shared<TestServer>("1"));
  ASSERT_TRUE(steps->wait_for(1));
  const auto port = control.port();
  start(control, std::make_shared<TestServer>("2", 0, 1, port));
  ASSERT_TRUE(steps->wait_for(3));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(steps->list(), (std::vector<std::string>{"1 started, running", "1 stopped quietly",
                                                     "2 started, running"}));
  EXPECT_TRUE(control.running());
  EXPECT_EQ(control.port(), port);
  EXPECT_EQ(answer_on(port), "x");
}

// The last run's listener may end on its own just as a restart comes, with its end still to come:
// come late, it is a stop, not a failure, and the run that follows it counts as running.
TEST(ServerControl, ALateEndAfterARestartChangesNothing) {
  asio::io_context io;  // driven here, so that the order of the steps is this test's
  const auto steps = std::make_shared<Steps>();
  ServerControl control;
  const auto first = std::make_shared<TestServer>("1");
  control.start(io.get_executor(), first->run(io.get_executor(), steps, control));
  for (int i = 0; i < 100 && steps->list().empty(); ++i) io.run_for(10ms);
  ASSERT_EQ(steps->list(), std::vector<std::string>{"1 started, running"});

  first->acceptor->stop();  // the first listener ends on its own, as a restart comes
  const auto second = std::make_shared<TestServer>("2");
  control.start(io.get_executor(), second->run(io.get_executor(), steps, control));
  for (int i = 0; i < 100 && steps->list().size() < 3; ++i) io.run_for(10ms);
  io.run_for(50ms);
  EXPECT_EQ(steps->list(), (std::vector<std::string>{"1 started, running", "1 stopped quietly",
                                                     "2 started, running"}));
  EXPECT_TRUE(control.running());
  EXPECT_EQ(control.port(), second->acceptor->port());
}

// A run outlives its control: its end comes after the control is gone and still reaches its hook.
TEST_F(ServerControlTest, ARunEndsCleanlyAfterItsControlIsGone) {
  auto control = std::make_unique<ServerControl>();
  ServerRun run = std::make_shared<TestServer>("s")->run(io.get_executor(), steps, *control);
  run.started = [steps = steps] { steps->add("s started"); };  // asks the control nothing
  control->start(io.get_executor(), std::move(run));
  ASSERT_TRUE(steps->wait_for(1));
  const auto port = control->port();
  control.reset();
  ASSERT_TRUE(steps->wait_for(2));
  EXPECT_EQ(steps->list(), (std::vector<std::string>{"s started", "s stopped quietly"}));
  EXPECT_EQ(answer_on(port), "");
}

}  // namespace
}  // namespace velmora
