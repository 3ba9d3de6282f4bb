#include "shell/single_instance.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "descriptors.h"
#include "fake_app.h"

namespace velmora {
namespace {

struct Received {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<Launch> launches;

  SingleInstance::OnLaunch sink() {
    return [this](Launch l) {
      std::lock_guard lock(mutex);
      launches.push_back(std::move(l));
      cv.notify_all();
    };
  }
  bool wait_for(size_t n) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, std::chrono::seconds(10), [&] { return launches.size() >= n; });
  }
};

TEST(SingleInstance, LaterLaunchHandsOverItsArgumentsAndDirectory) {
  testing::TempDir dir;
  Received received;
  auto first = SingleInstance::acquire(dir.path() / "run", received.sink());
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_TRUE(*first);

  // A second acquisition finds the lock taken.
  auto second = SingleInstance::acquire(dir.path() / "run", [](Launch) {});
  ASSERT_TRUE(second.ok());
  EXPECT_FALSE(*second);

  const Launch launch{{"/opt/velmora/velmora", "velmora://open?key=abc 123", "ünïcode"}, "/home/u"};
  ASSERT_TRUE(SingleInstance::hand_over(dir.path() / "run", launch).ok());
  ASSERT_TRUE(SingleInstance::hand_over(dir.path() / "run", Launch{{"x"}, "/"}).ok());
  ASSERT_TRUE(received.wait_for(2));
  EXPECT_EQ(received.launches[0].args, launch.args);
  EXPECT_EQ(received.launches[0].cwd, "/home/u");
  EXPECT_EQ(received.launches[1].args, std::vector<std::string>{"x"});
}

// A client of this user that trickles bytes into the socket holds up no later launch: each
// hand-over is read on its own, well before the slow one's limit, and the slow one is dropped
// at its limit.
TEST(SingleInstance, ATricklingClientHoldsUpNoLaterLaunch) {
  testing::TempDir dir;
  Received received;
  auto first =
      SingleInstance::acquire(dir.path() / "run", received.sink(), std::chrono::seconds(3));
  ASSERT_TRUE(first.ok() && *first);

  const int slow = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string path = (dir.path() / "run" / "velmora.sock").string();
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(::connect(slow, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  bool dropped = false;
  std::thread trickle([&] {
    // One byte every 100 ms for up to 5 s: each read is quick, the message never ends.
    for (int i = 0; i < 50 && !dropped; ++i) {
      dropped = ::send(slow, "{", 1, MSG_NOSIGNAL) < 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });

  const auto began = std::chrono::steady_clock::now();
  EXPECT_TRUE(SingleInstance::hand_over(dir.path() / "run", Launch{{"late"}, "/"}).ok());
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(2));
  ASSERT_TRUE(received.wait_for(1));
  EXPECT_EQ(received.launches[0].args, std::vector<std::string>{"late"});
  trickle.join();
  EXPECT_TRUE(dropped);
  ::close(slow);
}

// Programs the instance starts (web processes, tools) hold neither its lock, nor its socket, nor
// the connection of a later launch that is still being read.
TEST(SingleInstance, ChildProcessesInheritNothingOfIt) {
  const auto before = testing::inheritable_descriptors();
  testing::TempDir dir;
  auto first = SingleInstance::acquire(dir.path(), [](Launch) {});
  ASSERT_TRUE(first.ok() && *first);
  const auto open_before = testing::open_descriptors().size();
  const int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un to{AF_UNIX, {}};
  std::strcpy(to.sun_path, (dir.path() / "velmora.sock").c_str());
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  for (int i = 0; i < 500 && testing::open_descriptors().size() < open_before + 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(testing::open_descriptors().size(), open_before + 2) << "the launch was not accepted";
  EXPECT_EQ(testing::inheritable_descriptors(), before);
  ::close(client);
}

TEST(SingleInstance, LockIsReleasedAtTheEnd) {
  testing::TempDir dir;
  {
    auto first = SingleInstance::acquire(dir.path(), [](Launch) {});
    ASSERT_TRUE(first.ok() && *first);
  }
  // Gone: the next launch becomes the running instance, and a stale socket does not matter.
  auto again = SingleInstance::acquire(dir.path(), [](Launch) {});
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(*again);
}

TEST(SingleInstance, MalformedMessagesAreIgnored) {
  testing::TempDir dir;
  Received received;
  auto first = SingleInstance::acquire(dir.path(), received.sink());
  ASSERT_TRUE(first.ok() && *first);
  // Raw garbage on the socket: the listener keeps going.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, (dir.path() / "velmora.sock").c_str());
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::write(fd, "{not json", 9), 9);
  ::shutdown(fd, SHUT_WR);
  char buf[8];
  EXPECT_EQ(::read(fd, buf, sizeof buf), 0);  // closed without "ok"
  ::close(fd);
  ASSERT_TRUE(SingleInstance::hand_over(dir.path(), Launch{{"after"}, "/"}).ok());
  ASSERT_TRUE(received.wait_for(1));
  EXPECT_EQ(received.launches[0].args, std::vector<std::string>{"after"});
}

// Another account that prepared the folder (say the fallback below /tmp) would hold the lock and
// receive this user's launches.
TEST(SingleInstance, RefusesAFolderThatIsNotThisUsersAlone) {
  testing::TempDir dir;
  const auto fresh = dir.path() / "fresh";
  auto first = SingleInstance::acquire(fresh, [](Launch) {});
  ASSERT_TRUE(first.ok() && *first) << (first.ok() ? "" : first.error());
  struct stat st {};
  ASSERT_EQ(::lstat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);

  const auto open_to_all = dir.path() / "open";
  std::filesystem::create_directory(open_to_all);
  ::chmod(open_to_all.c_str(), 0777);
  const auto link = dir.path() / "link";
  std::filesystem::create_directory_symlink(fresh, link);
  std::vector<std::pair<std::filesystem::path, std::string>> cases = {
      {open_to_all, "may be written by other users"},
      {link, "is not a folder"},
  };
  if (::getuid() == 0) {
    const auto foreign = dir.path() / "foreign";
    std::filesystem::create_directory(foreign);
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    ::chmod(foreign.c_str(), 0700);
    cases.emplace_back(foreign, "belongs to another user (65534)");
  }
  for (const auto& [folder, why] : cases) {
    auto refused = SingleInstance::acquire(folder, [](Launch) {});
    ASSERT_FALSE(refused.ok()) << folder;
    EXPECT_EQ(refused.error(), "unsafe instance folder: " + folder.string() + " " + why);
  }
}

// A listener of another user on the socket path never receives this user's launch.
TEST(SingleInstance, HandOverGoesOnlyToThisUsersInstance) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to listen as another user";
  testing::TempDir dir;
  ::chmod(dir.path().c_str(), 0777);
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, (dir.path() / "velmora.sock").c_str());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 1) != 0)
      ::_exit(3);
    (void)::write(ready[1], "r", 1);
    const int client = ::accept(fd, nullptr, nullptr);
    char buf[4096];
    const bool got_launch = client >= 0 && ::read(client, buf, sizeof buf) > 0;
    if (got_launch) (void)::write(client, "ok\n", 3);
    ::_exit(got_launch ? 1 : 0);
  }
  char r;
  ASSERT_EQ(::read(ready[0], &r, 1), 1);
  auto handed = SingleInstance::hand_over(dir.path(), Launch{{"velmora", "?key=secret"}, "/"});
  ASSERT_FALSE(handed.ok());
  EXPECT_EQ(handed.error(), "the running instance belongs to another user (65534)");
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other user read the launch";
  ::close(ready[0]);
  ::close(ready[1]);
}

TEST(SingleInstance, HandOverWithoutARunningInstanceFails) {
  testing::TempDir dir;
  // Only reached when the lock holder vanished between the two steps; it must not hang for ever.
  std::filesystem::create_directories(dir.path());
  auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(SingleInstance::hand_over(dir.path(), Launch{{"x"}, "/"}).ok());
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
}

}  // namespace
}  // namespace velmora
