#pragma once
// Child processes, started directly (never through a shell, never looked up in PATH) so that an
// argument list reaches the program exactly as given. A child is killed only through its pidfd
// and only until it has been reaped, so a signal can never reach a process that reused its id.
//
// A child starts with the user's own environment and nothing open beyond its standard input and
// outputs: the settings the program gives its web processes stay with them, and descriptors that
// libraries open without close-on-exec (libcurl's socketpairs, file monitors) stay with us.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace velmora {

// Sets an environment variable for the web processes, which WebKit starts with the program's
// whole environment (it offers no environment of their own). Every other program the program
// starts or opens gets the user's own value instead, or none: see user_environment. Call it at
// start, before any thread runs.
void give_web_processes(const char* name, const std::string& value);

// The user's own values of the variables given to the web processes: each name with the value it
// had before, empty when it was unset.
std::vector<std::pair<std::string, std::optional<std::string>>> users_own_settings();

// The environment ("NAME=value" each) for a program the program starts that is no web process.
std::vector<std::string> user_environment();

// Pointers to `texts` followed by a null, as exec takes its arguments and environment; valid while
// `texts` stays as it is.
std::vector<char*> exec_list(std::vector<std::string>& texts);

struct SpawnOptions {
  std::filesystem::path program;  // run as given
  std::vector<std::string> args;  // after the program name
  bool pipe_stdin = false;        // otherwise /dev/null
  bool pipe_stdout = false;       // otherwise /dev/null
  bool pipe_stderr = false;       // otherwise /dev/null
};

struct ExitStatus {
  int code = -1;   // the exit code, or -1 when a signal ended the child
  int signal = 0;  // the signal that ended it, or 0
  bool success() const { return signal == 0 && code == 0; }
};

class Child {
 public:
  // The error is the system's text for why the program could not be started.
  static Result<std::unique_ptr<Child>> spawn(const SpawnOptions& options);
  ~Child();  // kills a child still running and reaps it
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  int stdin_fd() const { return in_; }
  int stdout_fd() const { return out_; }
  int stderr_fd() const { return err_; }
  void close_stdin();

  // The exit status once the child has ended (reaping it); empty while it runs.
  std::optional<ExitStatus> try_wait();
  // Waits up to `limit`; empty when the child still runs then.
  std::optional<ExitStatus> wait_for(std::chrono::milliseconds limit);
  // Waits for the end. Fails, with the system's text and error number, when the child cannot be
  // waited for (for example when something else has already reaped it).
  Result<ExitStatus> wait();

  // Sends `sig`; fails when the child has already been reaped or the signal could not be sent.
  Result<void> kill(int sig);

 private:
  Child() = default;
  std::optional<ExitStatus> reap(bool block, int* error = nullptr);

  pid_t pid_ = -1;
  int pidfd_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  std::mutex mutex_;  // guards the reap against a concurrent kill
  std::optional<ExitStatus> status_;
};

struct ToolOutput {
  ExitStatus status;
  std::string out;
  std::string err;
};

// Runs a program to its end, feeding `input` to its standard input and collecting both outputs.
// A child still running after `limit` is killed and the run fails with a text naming the limit.
Result<ToolOutput> run_tool(const SpawnOptions& options, std::string_view input,
                            std::chrono::milliseconds limit);

}  // namespace velmora
