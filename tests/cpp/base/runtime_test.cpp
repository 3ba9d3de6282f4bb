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

}  // namespace
}  // namespace velmora
