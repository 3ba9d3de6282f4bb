#include "base/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <thread>

#include "descriptors.h"
#include "fake_app.h"

namespace velmora {
namespace {
using namespace std::chrono_literals;

SpawnOptions sh(std::string script) {
  return {"/bin/sh", {"-c", std::move(script)}};
}

TEST(RunTool, CollectsOutputsAndExitCode) {
  struct Case {
    std::string script;
    std::string input;
    int code;
    std::string out, err;
  } cases[] = {
      {"echo hi; echo oops >&2; exit 3", "", 3, "hi\n", "oops\n"},
      {"cat", "fed through stdin", 0, "fed through stdin", ""},
      {"exit 0", "", 0, "", ""},
  };
  for (auto& c : cases) {
    auto r = run_tool(sh(c.script), c.input, 5s);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->status.code, c.code) << c.script;
    EXPECT_EQ(r->out, c.out) << c.script;
    EXPECT_EQ(r->err, c.err) << c.script;
  }
}

TEST(RunTool, ArgumentsReachTheProgramUnchanged) {
  auto r = run_tool({"/bin/echo", {"a b", "$HOME", "*", "\"q\""}}, "", 5s);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->out, "a b $HOME * \"q\"\n");
}

TEST(RunTool, AMissingProgramIsAnError) {
  auto r = run_tool({"/nonexistent/tool", {}}, "", 5s);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "No such file or directory");
}

TEST(RunTool, AChildThatOverrunsItsLimitIsKilled) {
  auto started = std::chrono::steady_clock::now();
  auto r = run_tool(sh("sleep 30"), "", 200ms);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "timed out after 200 ms");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

TEST(RunTool, LargeInputToAChildThatExitsEarlyDoesNotKillUs) {
  std::string big(4 << 20, 'x');
  auto r = run_tool(sh("head -c 10 >/dev/null; exit 7"), big, 5s);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->status.code, 7);
}

TEST(Child, KillIsRefusedOnceReaped) {
  auto child = Child::spawn(sh("exit 0"));
  ASSERT_TRUE(child.ok());
  auto status = (*child)->wait();
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_TRUE(status->success());
  EXPECT_FALSE((*child)->kill(SIGTERM).ok());
}

TEST(Child, AChildReapedElsewhereCannotBeWaitedFor) {
  auto child = Child::spawn(sh("exit 0"));
  ASSERT_TRUE(child.ok());
  int raw = 0;
  ASSERT_EQ(::waitpid((*child)->pid(), &raw, 0), (*child)->pid());
  auto status = (*child)->wait();
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "No child processes (os error 10)");
}

// A started tool runs as the user started the program: with the user's own value of each setting
// given to the web processes (or none), and with nothing open beyond its standard three, however
// careless a library of ours was with close-on-exec.
TEST(Child, StartsWithTheUsersEnvironmentAndOnlyItsStandardDescriptors) {
  ::setenv("VELMORA_TEST_USERS", "the user's own", 1);
  ::unsetenv("VELMORA_TEST_UNSET");
  give_web_processes("VELMORA_TEST_USERS", "for the web processes");
  give_web_processes("VELMORA_TEST_UNSET", "for the web processes only");
  give_web_processes("VELMORA_TEST_USERS", "changed again");
  EXPECT_STREQ(::getenv("VELMORA_TEST_USERS"), "changed again");  // what WebKit passes on
  // Left open without close-on-exec, as libcurl's socketpairs and file monitors are.
  const int file = ::open("/dev/null", O_RDONLY);
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);

  auto child = Child::spawn({"/bin/sleep", {"30"}, true, true, true});
  ASSERT_TRUE(child.ok()) << child.error();
  const pid_t pid = (*child)->pid();
  // The parent goes on while the kernel still sets up the child's new program: its environment
  // shows once that is done.
  std::string environment;
  for (const auto until = std::chrono::steady_clock::now() + 5s;
       environment.empty() && std::chrono::steady_clock::now() < until;
       std::this_thread::sleep_for(10ms))
    environment = testing::read_file("/proc/" + std::to_string(pid) + "/environ");
  std::set<std::string> entries;
  for (size_t at = 0, end; at < environment.size(); at = end + 1) {
    end = environment.find('\0', at);
    entries.insert(environment.substr(at, end - at));
  }
  ASSERT_FALSE(environment.empty());
  EXPECT_TRUE(entries.contains("VELMORA_TEST_USERS=the user's own"));
  EXPECT_FALSE(std::any_of(entries.begin(), entries.end(), [](const std::string& e) {
    return e.starts_with("VELMORA_TEST_UNSET=");
  }));
  EXPECT_TRUE(entries.contains("HOME=" + std::string(::getenv("HOME"))));
  EXPECT_EQ(users_own_settings(),
            (std::vector<std::pair<std::string, std::optional<std::string>>>{
                {"VELMORA_TEST_USERS", "the user's own"}, {"VELMORA_TEST_UNSET", std::nullopt}}));

  // Until the child's loader has closed the libraries it opens, /proc shows descriptors that are
  // not inherited; an inherited one stays for the child's life.
  const auto beyond_three = [&] {
    std::string open;
    for (const auto& [fd, what] : testing::open_descriptors(pid))
      if (fd > 2) open += std::to_string(fd) + " " + what + "; ";
    return open;
  };
  std::string open = beyond_three();
  for (const auto until = std::chrono::steady_clock::now() + 5s;
       !open.empty() && std::chrono::steady_clock::now() < until; open = beyond_three())
    std::this_thread::sleep_for(20ms);
  EXPECT_EQ(open, "");
  ::close(file);
  ::close(pair[0]);
  ::close(pair[1]);
}

TEST(Child, SignalsAreReported) {
  auto child = Child::spawn(sh("sleep 30"));
  ASSERT_TRUE(child.ok());
  EXPECT_FALSE((*child)->wait_for(50ms));
  ASSERT_TRUE((*child)->kill(SIGTERM).ok());
  auto status = (*child)->wait();
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_EQ(status->signal, SIGTERM);
  EXPECT_FALSE(status->success());
}

}  // namespace
}  // namespace velmora
