// The proxy's client stream: the early bytes it was handed come before the socket's.

#include "blocker/mitm_stream.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/write.hpp>

#include <chrono>
#include <string>
#include <vector>

namespace velmora {
namespace {
using namespace std::chrono_literals;

TEST(PrefixedStream, GivesThePrefixBeforeTheSocket) {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
  asio::ip::tcp::socket a(io), b(io);
  a.connect(acceptor.local_endpoint());
  acceptor.accept(b);
  asio::write(a, asio::buffer("socket", 6));
  PrefixedStream stream(std::move(b), "early");
  std::vector<std::string> reads;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        char buf[3];
        asio::error_code ec;
        for (int i = 0; i < 3; ++i) {
          const size_t n = co_await stream.read_some(asio::buffer(buf), ec);
          reads.emplace_back(buf, n);
        }
      },
      asio::detached);
  io.run();
  EXPECT_EQ(reads, (std::vector<std::string>{"ear", "ly", "soc"}));
}

// The wait for the client's first record: it takes the record's missing bytes, arriving in
// pieces, from the socket into the prefix and no more; what is no handshake record, or the end of
// the stream, ends it at once, and everything is then read in order.
TEST(PrefixedStream, WaitsForTheFirstRecordWhole) {
  struct Case {
    std::string name, early;
    std::vector<std::string> pieces;  // sent one after the other, each once the wait still waits
    bool close;                       // the client then ends its stream
    size_t pieces_awaited;            // pieces sent before the wait ends
  };
  const std::string header("\x16\x03\x01\x00\x08", 5);  // a handshake record of 8 bytes
  const std::vector<Case> cases = {
      {"whole in the early data", header + "12345678next", {}, false, 0},
      {"in pieces",
       "\x16\x03",
       {std::string("\x01\x00", 2),
        "\x08"
        "123",
        "45678next"},
       false,
       3},
      {"not a handshake record", "GET / HTTP/1.1", {}, false, 0},
      {"too long to be a record", std::string("\x16\x03\x01\xff\xff", 5), {}, false, 0},
      {"the stream ends halfway", header + "123", {}, true, 0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
    asio::ip::tcp::socket a(io), b(io);
    a.connect(acceptor.local_endpoint());
    acceptor.accept(b);
    PrefixedStream stream(std::move(b), k.early);
    bool done = false;
    asio::error_code ended;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          ended = co_await stream.wait_first_record();
          done = true;
        },
        asio::detached);
    size_t sent = 0;
    for (;;) {
      for (int i = 0; i < 20 && !done; ++i) io.run_for(5ms);  // until it has taken what came
      if (done || sent == k.pieces.size()) break;
      asio::write(a, asio::buffer(k.pieces[sent++]));
    }
    if (k.close) a.shutdown(asio::ip::tcp::socket::shutdown_send);
    io.run_for(100ms);
    EXPECT_TRUE(done);
    EXPECT_EQ(ended, k.close ? asio::error::eof : asio::error_code());
    EXPECT_EQ(sent, k.pieces_awaited);
    // The rest of the stream comes after what the wait took, in order.
    if (!k.close) asio::write(a, asio::buffer("!", 1));
    a.close();
    std::string expected = k.early;
    for (const auto& piece : k.pieces) expected += piece;
    expected += k.close ? "" : "!";
    std::string got;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          char buf[4];
          asio::error_code ec;
          while (size_t n = co_await stream.read_some(asio::buffer(buf), ec)) got.append(buf, n);
        },
        asio::detached);
    io.restart();
    io.run();
    EXPECT_EQ(got, expected);
  }
}

}  // namespace
}  // namespace velmora
