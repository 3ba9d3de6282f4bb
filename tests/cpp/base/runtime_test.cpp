#include "base/runtime.h"

#include <gtest/gtest.h>

#include <future>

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

}  // namespace
}  // namespace velmora
