#include "base/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

extern char** environ;

namespace velmora {
namespace {

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Through the system calls: the C library's own declarations lack C linkage in this release.
int pidfd_open(pid_t pid) {
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}
int pidfd_send_signal(int pidfd, int sig) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0));
}

ExitStatus status_of(int raw) {
  ExitStatus s;
  if (WIFEXITED(raw)) s.code = WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) s.signal = WTERMSIG(raw);
  return s;
}

struct Pipe {
  int read = -1, write = -1;
  ~Pipe() {
    close_fd(read);
    close_fd(write);
  }
};

// What give_web_processes changed: each name with the user's own value.
struct OwnSettings {
  std::mutex mutex;
  std::vector<std::pair<std::string, std::optional<std::string>>> values;
};

OwnSettings& own_settings() {
  static OwnSettings settings;
  return settings;
}

}  // namespace

void give_web_processes(const char* name, const std::string& value) {
  auto& own = own_settings();
  std::lock_guard lock(own.mutex);
  const bool known = std::any_of(own.values.begin(), own.values.end(),
                                 [&](const auto& setting) { return setting.first == name; });
  if (!known) {
    const char* before = ::getenv(name);
    own.values.emplace_back(name, before ? std::optional<std::string>(before) : std::nullopt);
  }
  ::setenv(name, value.c_str(), 1);
}

std::vector<std::pair<std::string, std::optional<std::string>>> users_own_settings() {
  auto& own = own_settings();
  std::lock_guard lock(own.mutex);
  return own.values;
}

std::vector<std::string> user_environment() {
  const auto own = users_own_settings();
  std::vector<std::string> out;
  for (char** entry = environ; *entry; ++entry) {
    const std::string_view text(*entry);
    const auto name = text.substr(0, text.find('='));
    if (std::none_of(own.begin(), own.end(),
                     [&](const auto& setting) { return setting.first == name; }))
      out.emplace_back(text);
  }
  for (const auto& [name, value] : own)
    if (value) out.push_back(name + "=" + *value);
  return out;
}

std::vector<char*> exec_list(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (auto& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

Result<std::unique_ptr<Child>> Child::spawn(const SpawnOptions& options) {
  // A child that exits early must not kill us with SIGPIPE when we write to its input.
  static std::once_flag ignore_sigpipe;
  std::call_once(ignore_sigpipe, [] { ::signal(SIGPIPE, SIG_IGN); });

  Pipe in, out, err;
  auto make = [](bool wanted, Pipe& p) {
    if (!wanted) return true;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    p.read = fds[0];
    p.write = fds[1];
    return true;
  };
  if (!make(options.pipe_stdin, in) || !make(options.pipe_stdout, out) ||
      !make(options.pipe_stderr, err))
    return fail(std::strerror(errno));

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  auto connect = [&](bool piped, int child_end, int target, int dev_null_mode) {
    if (piped)
      posix_spawn_file_actions_adddup2(&actions, child_end, target);
    else
      posix_spawn_file_actions_addopen(&actions, target, "/dev/null", dev_null_mode, 0);
  };
  connect(options.pipe_stdin, in.read, STDIN_FILENO, O_RDONLY);
  connect(options.pipe_stdout, out.write, STDOUT_FILENO, O_WRONLY);
  connect(options.pipe_stderr, err.write, STDERR_FILENO, O_WRONLY);
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

  // The child starts with default signal handling, whatever this process ignores.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);

  const std::string program = options.program.string();
  std::vector<std::string> args = {program};
  args.insert(args.end(), options.args.begin(), options.args.end());
  const auto argv = exec_list(args);
  std::vector<std::string> environment = user_environment();
  const auto envp = exec_list(environment);

  pid_t pid = -1;
  int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return fail(std::strerror(rc));

  std::unique_ptr<Child> child(new Child());
  child->pid_ = pid;
  child->pidfd_ = pidfd_open(pid);  // the child is ours and not yet reaped: the id is still its
  std::swap(child->in_, in.write);
  std::swap(child->out_, out.read);
  std::swap(child->err_, err.read);
  return child;
}

Child::~Child() {
  close_fd(in_);
  close_fd(out_);
  close_fd(err_);
  if (!try_wait()) {
    (void)kill(SIGKILL);
    (void)wait();
  }
  close_fd(pidfd_);
}

void Child::close_stdin() {
  close_fd(in_);
}

std::optional<ExitStatus> Child::reap(bool block, int* error) {
  std::lock_guard lock(mutex_);
  if (status_) return status_;
  int raw = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &raw, block ? 0 : WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == pid_)
    status_ = status_of(raw);
  else if (r < 0 && error)
    *error = errno;
  return status_;
}

std::optional<ExitStatus> Child::try_wait() {
  return reap(false);
}

Result<ExitStatus> Child::wait() {
  int error = 0;
  if (auto status = reap(true, &error)) return *status;
  return fail(fmt::format("{} (os error {})", std::strerror(error), error));
}

std::optional<ExitStatus> Child::wait_for(std::chrono::milliseconds limit) {
  if (auto s = try_wait()) return s;
  if (pidfd_ >= 0) {
    pollfd p{pidfd_, POLLIN, 0};
    int r;
    do {
      r = ::poll(&p, 1, static_cast<int>(limit.count()));
    } while (r < 0 && errno == EINTR);
    return try_wait();
  }
  // No pidfd (an old kernel): poll the status.
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (auto s = try_wait()) return s;
    ::usleep(10'000);
  }
  return try_wait();
}

Result<void> Child::kill(int sig) {
  std::lock_guard lock(mutex_);
  if (status_) return fail("the process has already ended");
  int r = pidfd_ >= 0 ? pidfd_send_signal(pidfd_, sig) : ::kill(pid_, sig);
  if (r != 0) return fail(std::strerror(errno));
  return {};
}

Result<ToolOutput> run_tool(const SpawnOptions& options, std::string_view input,
                            std::chrono::milliseconds limit) {
  SpawnOptions piped = options;
  piped.pipe_stdin = piped.pipe_stdout = piped.pipe_stderr = true;
  auto spawned = Child::spawn(piped);
  if (!spawned.ok()) return fail(spawned.error());
  Child& child = **spawned;

  const auto deadline = std::chrono::steady_clock::now() + limit;
  ToolOutput result;
  int in = child.stdin_fd();
  if (input.empty()) child.close_stdin(), in = -1;
  int out = child.stdout_fd(), err = child.stderr_fd();
  if (in >= 0) ::fcntl(in, F_SETFL, ::fcntl(in, F_GETFL) | O_NONBLOCK);

  char buf[16384];
  bool out_open = true, err_open = true;
  while (out_open || err_open) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      (void)child.kill(SIGKILL);
      (void)child.wait();
      return fail(fmt::format("timed out after {} ms", limit.count()));
    }
    pollfd fds[3] = {
        {out_open ? out : -1, POLLIN, 0}, {err_open ? err : -1, POLLIN, 0}, {in, POLLOUT, 0}};
    if (::poll(fds, 3, static_cast<int>(left.count())) < 0 && errno != EINTR)
      return fail(std::strerror(errno));
    for (int i = 0; i < 2; ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0)
        (i == 0 ? result.out : result.err).append(buf, static_cast<size_t>(n));
      else if (n == 0 || errno != EINTR)
        (i == 0 ? out_open : err_open) = false;
    }
    if (in >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t n = ::write(in, input.data(), input.size());
      if (n > 0) input.remove_prefix(static_cast<size_t>(n));
      // A child that closed its input early simply does not get the rest.
      if (input.empty() || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        child.close_stdin();
        in = -1;
      }
    }
  }
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  auto status = child.wait_for(std::max(left, std::chrono::milliseconds(0)));
  if (!status) {
    (void)child.kill(SIGKILL);
    (void)child.wait();
    return fail(fmt::format("timed out after {} ms", limit.count()));
  }
  result.status = *status;
  return result;
}

}  // namespace velmora
