// servers_at_limit: the program's state and command dispatcher in a process whose descriptor
// limit, soft and hard, is 1024, for the tests of the loopback servers under a flood of local
// clients.
//
//   servers_at_limit CA_FILE CERT_FILE KEY_FILE
//
// Trusts CA_FILE for the proxy's upstream connections, holds the certificate and key of the other
// two files as issued, starts the PAC server and the intercepting proxy through the commands, as
// the pages do (the proxy on a free port instead of its fixed one), and prints
// "ready PAC_PORT PROXY_PORT" on its standard error, where it answers (the program's log goes to
// standard output). Then, for each line on standard input:
//   "save"  sets a key of the settings store and saves it; prints "saved" or "save failed: TEXT"
//   "call"  calls generate_new_keypair through the dispatcher, as a page does; prints
//           "settled: TEXT" with its reply or error once it has settled, or "unsettled" after a
//           minute
// It stops both servers and ends when standard input closes.

#include <sys/resource.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <iostream>
#include <string>

#include "app/command_table.h"
#include "app/dispatcher.h"
#include "app/program_state.h"
#include "base/acceptor.h"
#include "base/config.h"
#include "fake_app.h"

namespace {

// One line of the helper's own, apart from the program's log records.
void say(const std::string& text) {
  std::cerr << text + "\n";
}

std::uint16_t free_port() {
  asio::io_context io;
  asio::ip::tcp::acceptor probe(io, {asio::ip::address_v4::loopback(), 0});
  return probe.local_endpoint().port();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: servers_at_limit CA_FILE CERT_FILE KEY_FILE\n";
    return 2;
  }
  const rlimit low{1024, 1024};
  if (::setrlimit(RLIMIT_NOFILE, &low) != 0) {
    std::perror("setrlimit");
    return 1;
  }
  // As the program does at its start; the hard limit allows no more.
  velmora::raise_descriptor_limit();
  ::setenv("SSL_CERT_FILE", argv[1], 1);

  velmora::testing::TempDir dir;
  velmora::testing::FakeApp app(dir.path());
  auto values = velmora::built_in_config();
  values["VITE_API_URL"] = "http://127.0.0.1:1";  // the issuer's address: nothing answers there
  velmora::set_config(values);
  if (!app.store().set("corvanti_access_token", "token")) return 1;

  velmora::ProgramState state;
  state.blocker.certificates.set(velmora::testing::read_file(argv[2]),
                                 velmora::testing::read_file(argv[3]));
  state.blocker.mitm.port = 0;
  velmora::Dispatcher dispatcher(app, velmora::compose_commands(state));
  // Answers the reply of a call, or nothing when it has not settled within the limit.
  const auto call =
      [&](const std::string& name, const nlohmann::json& args,
          std::chrono::seconds limit) -> std::optional<velmora::Result<nlohmann::json>> {
    auto settled = std::make_shared<std::promise<velmora::Result<nlohmann::json>>>();
    auto reply = settled->get_future();
    dispatcher.invoke_handler(name, args, "main", [settled](velmora::Result<nlohmann::json> r) {
      settled->set_value(std::move(r));
    });
    if (reply.wait_for(limit) != std::future_status::ready) return std::nullopt;
    return reply.get();
  };

  const auto pac_port = free_port();
  (void)call("start_pac_server",
             {{"port", pac_port}, {"mitmPort", 50000}, {"blockedDomains", {"blocked.test"}}},
             std::chrono::seconds(10));
  (void)call("start_mitm", {{"domains", {"blocked.test"}}}, std::chrono::seconds(10));
  if (!app.wait_for_events("pac_server_running", 1) || !state.blocker.pac.running() ||
      !app.wait_for_events("mitm_server_running", 1)) {
    std::cerr << "the servers did not start\n";
    return 1;
  }
  say("ready " + std::to_string(pac_port) + " " + std::to_string(state.blocker.mitm.bound_port()));

  for (std::string line; std::getline(std::cin, line);) {
    if (line == "save") {
      const auto stored = app.store().set("flood", true);
      const auto saved = stored ? app.store().save() : stored;
      say(saved ? "saved" : "save failed: " + saved.error());
    } else if (line == "call") {
      const auto reply =
          call("generate_new_keypair", {{"domains", {"example.com"}}}, std::chrono::seconds(60));
      if (!reply)
        say("unsettled");
      else
        say("settled: " + (*reply ? reply->value().dump() : reply->error()));
    }
  }
  (void)call("stop_pac_server", nlohmann::json::object(), std::chrono::seconds(10));
  (void)call("stop_mitm", nlohmann::json::object(), std::chrono::seconds(10));
  return 0;
}
