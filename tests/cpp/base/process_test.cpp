#include "base/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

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
