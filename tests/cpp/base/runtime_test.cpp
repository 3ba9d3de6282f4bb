#include "base/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace velmora {
namespace {

TEST(OneShot, DeliversTheValueSentBeforeOrAfterTheWait) {
  Runtime rt(2);
  for (bool send_first : {true, false}) {
    auto [tx, rx] = make_oneshot<int>(rt.executor());
    std::promise<std::optional<int>> got;
    if (send_first) {
      EXPECT_TRUE(tx.send(7));
    }
    rt.spawn([](OneShotReceiver<int> rx,
                std::promise<std::optional<int>>& got) -> asio::awaitable<void> {
      got.set_value(co_await rx.receive());
    }(std::move(rx), got));
    if (!send_first) {
      EXPECT_TRUE(tx.send(7));
    }
    EXPECT_EQ(got.get_future().get(), 7);
  }
}

TEST(OneShot, ADroppedSenderEndsTheWaitEmpty) {
  Runtime rt(2);
  auto [tx, rx] = make_oneshot<int>(rt.executor());
  std::promise<std::optional<int>> got;
  rt.spawn(
      [](OneShotReceiver<int> rx, std::promise<std::optional<int>>& got) -> asio::awaitable<void> {
        got.set_value(co_await rx.receive());
      }(std::move(rx), got));
  { auto gone = std::move(tx); }
  EXPECT_EQ(got.get_future().get(), std::nullopt);
}

TEST(OneShot, SendingToAGoneReceiverFails) {
  Runtime rt(1);
  auto [tx, rx] = make_oneshot<int>(rt.executor());
  { auto gone = std::move(rx); }
  EXPECT_FALSE(tx.send(1));
}

TEST(OneShot, ASecondSendFails) {
  Runtime rt(1);
  auto [tx, rx] = make_oneshot<int>(rt.executor());
  EXPECT_TRUE(tx.send(1));
  EXPECT_FALSE(tx.send(2));
}

// The program's end shuts the runtime down: idle workers are joined, and work that holds a worker
// (a blocking transfer) delays the end by the bound at most.
TEST(Runtime, ShutdownJoinsIdleWorkersAndWaitsForHeldOnesOnlyUpToTheBound) {
  {
    Runtime idle(2, std::chrono::seconds(30));
    std::promise<void> ran;
    idle.post([&] { ran.set_value(); });
    ran.get_future().wait();
    EXPECT_TRUE(idle.shutdown());
  }
  std::promise<void> release;
  auto released = release.get_future().share();
  auto runtime = std::make_unique<Runtime>(2, std::chrono::milliseconds(100));
  std::promise<void> entered;
  runtime->post([&entered, released] {
    entered.set_value();
    released.wait();
  });
  entered.get_future().wait();
  auto ended = std::async(std::launch::async, [&] { return runtime->shutdown(); });
  const bool in_time = ended.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  release.set_value();
  EXPECT_TRUE(in_time);
  EXPECT_FALSE(ended.get());  // one worker was let go
  runtime.reset();
}

// A connection given a loop keeps to that loop's one thread; the loops are handed out in turn, so
// connections spread over them.
TEST(Runtime, ConnectionLoopsAreHandedOutInTurnAndEachRunsOnOneThread) {
  Runtime rt(2, Runtime::kShutdownBound, 3);
  std::vector<asio::any_io_executor> given;
  for (int i = 0; i < 4; ++i) given.push_back(rt.connection_executor());
  EXPECT_NE(given[0], given[1]);
  EXPECT_NE(given[1], given[2]);
  EXPECT_NE(given[0], given[2]);
  EXPECT_EQ(given[3], given[0]) << "the fourth connection goes to the first loop again";

  // Work posted to one loop from many threads at once all runs on the loop's thread.
  std::mutex mutex;
  std::set<std::thread::id> ran_on;
  std::atomic<int> left{200};
  std::promise<void> all_ran;
  std::vector<std::thread> posters;
  for (int t = 0; t < 4; ++t)
    posters.emplace_back([&] {
      for (int i = 0; i < 50; ++i)
        asio::post(given[1], [&] {
          {
            std::lock_guard lock(mutex);
            ran_on.insert(std::this_thread::get_id());
          }
          if (--left == 0) all_ran.set_value();
        });
    });
  for (auto& poster : posters) poster.join();
  all_ran.get_future().wait();
  EXPECT_EQ(ran_on.size(), 1u);
  EXPECT_TRUE(rt.shutdown()) << "the loops are joined with the rest";
}

}  // namespace
}  // namespace velmora
