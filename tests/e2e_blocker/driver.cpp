// velmora-mitm-driver: the program's certificate issuance and intercepting proxy, outside the
// desktop shell, for end-to-end tests and the benchmark.
//
//   velmora-mitm-driver --api BASE --token TOKEN --cert d1,d2,... --block d1,d2,... [--pac PORT]
//                       [--signin PORT]
//
// Issues a certificate for the --cert names through BASE/api/v1/sign-csr, starts the proxy on
// 127.0.0.1:50000 blocking the --block names (with --pac the PAC server on PORT, sending the same
// names to the proxy, and with --signin the sign-in listener on PORT, as the program has them all
// in one process), prints "ready" and serves until standard input closes; then stops them.

#include <chrono>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "base/config.h"
#include "base/logging.h"
#include "blocker/cert_issuer.h"
#include "blocker/commands.h"
#include "blocker/mitm_proxy.h"
#include "fake_app.h"
#include "shell/oauth/listener.h"

namespace {

std::vector<std::string> split(const std::string& list) {
  std::vector<std::string> out;
  std::stringstream s(list);
  for (std::string item; std::getline(s, item, ',');) out.push_back(item);
  return out;
}

// The proxy's listener closes on its own loop, and the proxy logs its stop only after that: the
// driver leaves once that line is out, not as soon as the port is free, so that the line is never
// dropped with the loop's pending work. It keeps no other record: the proxy's benchmark measures
// this process's memory.
std::mutex stop_mutex;
std::condition_variable stop_logged;
bool proxy_stopped = false;

void note_proxy_stop(const velmora::log::Record& record) {
  if (record.message != "Proxy stopped") return;
  std::lock_guard lock(stop_mutex);
  proxy_stopped = true;
  stop_logged.notify_all();
}

bool wait_for_proxy_stop() {
  std::unique_lock lock(stop_mutex);
  return stop_logged.wait_for(lock, std::chrono::seconds(10), [] { return proxy_stopped; });
}

}  // namespace

int main(int argc, char** argv) {
  std::string api, token, cert, block, pac, signin;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    (flag == "--api"      ? api
     : flag == "--token"  ? token
     : flag == "--cert"   ? cert
     : flag == "--pac"    ? pac
     : flag == "--signin" ? signin
                          : block) = argv[i + 1];
  }
  velmora::log::configure({.file = {}, .to_stdout = true, .to_pages = note_proxy_stop});
  velmora::testing::TempDir dir;
  velmora::testing::FakeApp app(dir.path());
  auto values = velmora::built_in_config();
  values["VITE_API_URL"] = api;
  velmora::set_config(values);
  if (auto stored = app.store().set("corvanti_access_token", token); !stored) {
    std::cerr << "the token was not stored: " << stored.error() << "\n";
    return 1;
  }

  velmora::BlockerState blocker;
  auto issued = velmora::generate_new_keypair(app, split(cert), blocker.certificates);
  if (!issued) {
    std::cerr << "generate_new_keypair: " << issued.error() << "\n";
    return 1;
  }
  velmora::start_mitm(app, split(block), blocker.mitm, blocker.certificates);
  if (!app.wait_for_events("mitm_server_running", 1) || !blocker.mitm.running()) {
    std::cerr << "the proxy did not start\n";
    return 1;
  }
  if (!pac.empty()) {
    // The server reports running once it is bound.
    const auto port = static_cast<std::uint16_t>(std::stoul(pac));
    if (!velmora::start_pac_server(blocker.pac, app, port, 50000, split(block)) ||
        !app.wait_for_events("pac_server_running", 1) || !blocker.pac.running()) {
      std::cerr << "the PAC server did not start\n";
      return 1;
    }
  }
  velmora::oauth::Listeners signin_listeners;
  if (!signin.empty()) {
    const auto bound =
        signin_listeners.start({static_cast<std::uint16_t>(std::stoul(signin))},
                               "<html><body>Signed in</body></html>", [](const std::string&) {});
    if (!bound) {
      std::cerr << "the sign-in listener did not start: " << bound.error() << "\n";
      return 1;
    }
  }
  std::cout << "ready" << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  if (!pac.empty()) velmora::stop_pac_server(blocker.pac, app);
  velmora::stop_mitm(app, blocker.mitm);
  if (!wait_for_proxy_stop()) {
    std::cerr << "the proxy did not stop\n";
    return 1;
  }
  return 0;
}
