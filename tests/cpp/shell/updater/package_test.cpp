#include "shell/updater/package.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fake_app.h"
#include "minisign_tool.h"
#include "package_writer.h"

namespace velmora::updater {
namespace {

namespace fs = std::filesystem;
using namespace velmora::updater::testing;

// Every path below `root`, with a file's content or "->target" for a link, "/" for a folder.
std::map<std::string, std::string> tree(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const auto name = e.path().lexically_relative(root).string();
    if (e.is_symlink())
      out[name] = "->" + fs::read_symlink(e.path()).string();
    else if (e.is_directory())
      out[name] = "/";
    else
      out[name] = read_file(e.path());
  }
  return out;
}

class Install : public ::testing::Test {
 protected:
  void SetUp() override {
    target = {tmp.path() / "opt" / "velmora", "velmora"};
    fs::create_directories(target.install_dir / "resources");
    write_text(target.install_dir / "velmora", "old program");
    write_text(target.install_dir / "resources" / "old.txt", "old resource");
    before = tree(tmp.path());
  }

  velmora::testing::TempDir tmp;
  InstallTarget target;
  fs::path package;
  std::map<std::string, std::string> before;
};

TEST_F(Install, SwapsThePackageInForTheInstallation) {
  package = tmp.path() / "update.tar.gz";
  write_package(package, {
                             {"./", "", AE_IFDIR, 0755},
                             {"./velmora", "new program", AE_IFREG, 0755},
                             {"./resources/", "", AE_IFDIR, 0755},
                             {"./resources/new.txt", "new resource"},
                             {"./current", "resources/new.txt", AE_IFLNK, 0777},
                         });
  // A staging folder left by an attempt that was cut short does not get in the way.
  fs::create_directories(tmp.path() / "opt" / ".velmora.update" / "junk");

  auto r = install_package(package, target);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(tree(target.install_dir), (std::map<std::string, std::string>{
                                          {"velmora", "new program"},
                                          {"resources", "/"},
                                          {"resources/new.txt", "new resource"},
                                          {"current", "->resources/new.txt"},
                                      }));
  EXPECT_EQ(fs::status(target.executable_path()).permissions() & fs::perms::owner_exec,
            fs::perms::owner_exec);
  // Nothing is left beside the installation.
  std::vector<std::string> beside;
  for (const auto& e : fs::directory_iterator(tmp.path() / "opt"))
    beside.push_back(e.path().filename().string());
  EXPECT_EQ(beside, std::vector<std::string>{"velmora"});
}

TEST_F(Install, RefusedPackagesChangeNothing) {
  struct Case {
    std::string name;
    std::vector<PackageEntry> entries;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"no executable", {{"resources/new.txt", "x"}}, "the update package holds no velmora"},
      {"executable is a folder",
       {{"velmora/", "", AE_IFDIR, 0755}},
       "the update package holds no velmora"},
      {"parent path",
       {{"velmora", "p", AE_IFREG, 0755}, {"../escaped.txt", "x"}},
       "the update package holds a path leading out: ../escaped.txt"},
      {"inner parent path",
       {{"velmora", "p", AE_IFREG, 0755}, {"resources/../../escaped.txt", "x"}},
       "the update package holds a path leading out: resources/../../escaped.txt"},
      {"absolute path",
       {{"velmora", "p", AE_IFREG, 0755}, {"/tmp/velmora-escaped.txt", "x"}},
       "the update package holds an absolute path /tmp/velmora-escaped.txt"},
      {"hard link",
       {{"velmora", "p", AE_IFREG, 0755}, {"link", "velmora", AE_IFREG, 0644, true}},
       "the update package holds link, which is not a file, folder or link"},
      {"fifo",
       {{"velmora", "p", AE_IFREG, 0755}, {"pipe", "", AE_IFIFO}},
       "the update package holds pipe, which is not a file, folder or link"},
      {"absolute link",
       {{"velmora", "p", AE_IFREG, 0755}, {"etc", "/etc", AE_IFLNK, 0777}},
       "the update package holds a link leading out: etc -> /etc"},
      {"link climbing out",
       {{"velmora", "p", AE_IFREG, 0755}, {"resources/up", "../../x", AE_IFLNK, 0777}},
       "the update package holds a link leading out: resources/up -> ../../x"},
      {"link climbing out and back",
       {{"velmora", "p", AE_IFREG, 0755}, {"back", "../velmora/velmora", AE_IFLNK, 0777}},
       "the update package holds a link leading out: back -> ../velmora/velmora"},
      {"empty link",
       {{"velmora", "p", AE_IFREG, 0755}, {"none", "", AE_IFLNK, 0777}},
       "the update package holds a link leading out: none -> "},
      // Each link stays inside by its words; followed together they reach the parent folder.
      {"chain of links climbing out",
       {{"velmora", "p", AE_IFREG, 0755},
        {"x", ".", AE_IFLNK, 0777},
        {"y/", "", AE_IFDIR, 0755},
        {"y/z", "../x/..", AE_IFLNK, 0777}},
       "the update package holds a link leading out: y/z -> ../x/.."},
      {"chain of links to a file outside",
       {{"velmora", "p", AE_IFREG, 0755},
        {"x", ".", AE_IFLNK, 0777},
        {"y/", "", AE_IFDIR, 0755},
        {"y/z", "../x/../velmora/velmora", AE_IFLNK, 0777}},
       "the update package holds a link leading out: y/z -> ../x/../velmora/velmora"},
      // Inside while unpacked, through the staging folder's own name; outside once installed.
      {"link through the staging folder's name",
       {{"velmora", "p", AE_IFREG, 0755},
        {"x", ".", AE_IFLNK, 0777},
        {"y", "x/../.velmora.update/velmora", AE_IFLNK, 0777}},
       "the update package holds a link leading out: y -> x/../.velmora.update/velmora"},
      {"links in a loop",
       {{"velmora", "p", AE_IFREG, 0755}, {"a", "b", AE_IFLNK, 0777}, {"b", "a", AE_IFLNK, 0777}},
       "the update package holds a link that cannot be followed: a -> b"},
      {"executable is a link",
       {{"bin/real", "p", AE_IFREG, 0755}, {"velmora", "bin/real", AE_IFLNK, 0777}},
       "the update package holds no velmora"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    package = tmp.path() / "update.tar.gz";
    write_package(package, c.entries);
    auto r = install_package(package, target);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.error);
    fs::remove(package);
    EXPECT_EQ(tree(tmp.path()), before);
  }
  EXPECT_FALSE(fs::exists("/tmp/velmora-escaped.txt"));
}

TEST_F(Install, RefusesALinkThatLeadsWritesOutside) {
  // A link to a folder outside, then a file through that link.
  fs::create_directories(tmp.path() / "outside");
  package = tmp.path() / "update.tar.gz";
  write_package(package, {{"velmora", "p", AE_IFREG, 0755},
                          {"out", (tmp.path() / "outside").string(), AE_IFLNK, 0777},
                          {"out/planted.txt", "x"}});
  auto r = install_package(package, target);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "the update package holds a link leading out: out -> " +
                           (tmp.path() / "outside").string());
  EXPECT_FALSE(fs::exists(tmp.path() / "outside" / "planted.txt"));
  fs::remove(package);
  fs::remove(tmp.path() / "outside");
  EXPECT_EQ(tree(tmp.path()), before);
}

// Links inside the installation are kept; set-id and world-writable bits never are.
TEST_F(Install, KeepsInnerLinksAndDropsRaisedOrSharedPermissions) {
  package = tmp.path() / "update.tar.gz";
  write_package(package, {{"velmora", "p", AE_IFREG, 04755},
                          {"bin/", "", AE_IFDIR, 02777},
                          {"bin/tool", "t", AE_IFREG, 06777},
                          {"bin/same", "./tool", AE_IFLNK, 0777},
                          {"bin/up", "../velmora", AE_IFLNK, 0777},
                          {"bin/deep/", "", AE_IFDIR, 0755},
                          {"bin/deep/tool", "../../bin/./tool", AE_IFLNK, 0777},
                          // Links through links that end inside, and one whose target is not
                          // there (yet) but would be inside.
                          {"here", ".", AE_IFLNK, 0777},
                          {"bin/via", "../here/bin/deep/tool", AE_IFLNK, 0777},
                          {"bin/later", "../here/logs/today.txt", AE_IFLNK, 0777}});
  auto r = install_package(package, target);
  ASSERT_TRUE(r.ok()) << r.error();
  const auto mode = [](const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
  };
  EXPECT_EQ(mode(target.executable_path()), 0755u);
  EXPECT_EQ(mode(target.install_dir / "bin"), 0775u);
  EXPECT_EQ(mode(target.install_dir / "bin" / "tool"), 0775u);
  EXPECT_EQ(fs::read_symlink(target.install_dir / "bin" / "same"), "./tool");
  EXPECT_EQ(fs::read_symlink(target.install_dir / "bin" / "up"), "../velmora");
  EXPECT_EQ(read_file(target.install_dir / "bin" / "via"), "t");
}

TEST_F(Install, DamagedOrForeignFilesChangeNothing) {
  package = tmp.path() / "update.tar.gz";
  write_package(package, {{"velmora", std::string(100000, 'p'), AE_IFREG, 0755}});
  std::string bytes = read_file(package);
  for (const std::string& damaged : {bytes.substr(0, bytes.size() / 2),
                                     std::string("PK\x03\x04 a zip file", 16), std::string()}) {
    write_text(package, damaged);
    auto r = install_package(package, target);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().starts_with("the update package is damaged") ||
                r.error().starts_with("cannot open the update package"))
        << r.error();
    fs::remove(package);
    EXPECT_EQ(tree(tmp.path()), before);
  }
  EXPECT_FALSE(install_package(tmp.path() / "missing.tar.gz", target).ok());
  EXPECT_EQ(install_package(package, {tmp.path() / "nowhere", "velmora"}).error(),
            "the installation folder " + (tmp.path() / "nowhere").string() + " does not exist");
}

TEST(Restart, ReplacesTheProcessWithTheNewProgram) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    auto r = restart_into("/bin/sh", {"-c", "exit 7"});
    ::_exit(r.ok() ? 1 : 2);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7);

  auto missing = restart_into("/nonexistent/velmora", {});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "cannot start /nonexistent/velmora: No such file or directory");
}

}  // namespace
}  // namespace velmora::updater
