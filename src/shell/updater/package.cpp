#include "shell/updater/package.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include "base/logging.h"
#include "base/process.h"

namespace velmora::updater {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kLogTarget = "velmora_lib::updater";

struct ReadFree {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteFree {
  void operator()(archive* a) const { archive_write_free(a); }
};

std::string archive_error(archive* a) {
  const char* text = archive_error_string(a);
  return text ? text : "unknown error";
}

// A path inside the package: relative, without "..", after dropping a leading "./".
Result<std::string> entry_path(std::string_view name) {
  while (name.starts_with("./")) name.remove_prefix(2);
  if (name.empty() || name == ".") return std::string();
  const fs::path path(name);
  if (path.is_absolute())
    return fail(fmt::format("the update package holds an absolute path {}", name));
  for (const auto& part : path)
    if (part == "..")
      return fail(fmt::format("the update package holds a path leading out: {}", name));
  return std::string(name);
}

// A link at `name` (inside the installation) must lead to a place inside it too: relative, and
// never climbing above the installation folder.
Result<void> link_stays_inside(const std::string& name, const char* target) {
  const std::string_view to = target ? target : "";
  const auto refuse = [&] {
    return fail(fmt::format("the update package holds a link leading out: {} -> {}", name, to));
  };
  if (to.empty() || to.starts_with('/')) return refuse();
  int depth = 0;
  for (const auto& part : fs::path(name).parent_path() / fs::path(to)) {
    if (part == "..") {
      if (--depth < 0) return refuse();
    } else if (part != "." && !part.empty()) {
      ++depth;
    }
  }
  return {};
}

// Links that each stay inside can still lead out together (`x -> .` and `y/z -> ../x/..`), so
// once everything is unpacked each link is followed through the other links of the package, the
// way it will be once installed: the unpacked folder is the root, and a step above it leads out.
// Following the links for real would not do: a path that leaves the staging folder and comes back
// in through its name (`x/../.velmora.update/…`) stays inside while unpacked, but leads out of the
// installation, which has another name. A target that does not exist (yet) is judged by its words.
Result<void> links_resolve_inside(const fs::path& into,
                                  const std::vector<std::pair<std::string, std::string>>& links) {
  constexpr int kMostLinksFollowed = 40;  // as the system's own limit on following links
  for (const auto& [name, target] : links) {
    const auto refuse = [&](std::string_view why) {
      return fail(fmt::format("the update package holds a link {}: {} -> {}", why, name, target));
    };
    fs::path at;  // inside the package, where the walk stands
    std::vector<fs::path> ahead;
    const auto walk = [&ahead](const fs::path& path) {
      ahead.insert(ahead.begin(), path.begin(), path.end());
    };
    walk(fs::path(name).parent_path() / target);
    for (int followed = 0; !ahead.empty();) {
      const fs::path step = ahead.front();
      ahead.erase(ahead.begin());
      if (step.empty() || step == ".") continue;
      if (step == "..") {
        if (at.empty()) return refuse("leading out");
        at = at.parent_path();
        continue;
      }
      at /= step;
      std::error_code ec;
      if (!fs::is_symlink(fs::symlink_status(into / at, ec))) continue;
      const fs::path next = fs::read_symlink(into / at, ec);
      if (ec || ++followed > kMostLinksFollowed) return refuse("that cannot be followed");
      if (next.empty() || next.is_absolute()) return refuse("leading out");
      at = at.parent_path();
      walk(next);
    }
  }
  return {};
}

Result<void> unpack(const fs::path& package, const fs::path& into) {
  std::unique_ptr<archive, ReadFree> in(archive_read_new());
  std::unique_ptr<archive, WriteFree> out(archive_write_disk_new());
  if (!in || !out) return fail("out of memory");
  archive_read_support_filter_gzip(in.get());
  archive_read_support_format_tar(in.get());
  // Entries are written below `into` by their full path, which is why absolute paths are allowed
  // here: `entry_path` refuses them in the package. `into` holds no link (its parent is
  // canonical), so refusing to write through links keeps every entry inside it.
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                                                ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                ARCHIVE_EXTRACT_SECURE_SYMLINKS);
  if (archive_read_open_filename(in.get(), package.c_str(), 1 << 16) != ARCHIVE_OK)
    return fail(fmt::format("cannot open the update package: {}", archive_error(in.get())));

  std::vector<std::pair<std::string, std::string>> links;  // name, target
  for (;;) {
    archive_entry* entry = nullptr;
    const int r = archive_read_next_header(in.get(), &entry);
    if (r == ARCHIVE_EOF) return links_resolve_inside(into, links);
    if (r != ARCHIVE_OK)
      return fail(fmt::format("the update package is damaged: {}", archive_error(in.get())));
    auto name = entry_path(archive_entry_pathname(entry));
    if (!name.ok()) return fail(name.error());
    if (name->empty()) continue;  // the folder itself
    const auto type = archive_entry_filetype(entry);
    if ((type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK) ||
        archive_entry_hardlink(entry) != nullptr)
      return fail(
          fmt::format("the update package holds {}, which is not a file, folder or link", *name));
    if (type == AE_IFLNK) {
      if (auto inside = link_stays_inside(*name, archive_entry_symlink(entry)); !inside)
        return inside;
      links.emplace_back(*name, archive_entry_symlink(entry));
    }
    // Nothing installed runs with raised privileges or may be changed by other users.
    archive_entry_set_perm(entry, archive_entry_perm(entry) & ~(S_ISUID | S_ISGID | S_IWOTH));
    archive_entry_set_pathname(entry, (into / *name).c_str());
    if (archive_write_header(out.get(), entry) != ARCHIVE_OK)
      return fail(fmt::format("cannot unpack {}: {}", *name, archive_error(out.get())));
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    int step;
    while ((step = archive_read_data_block(in.get(), &block, &size, &offset)) == ARCHIVE_OK) {
      if (archive_write_data_block(out.get(), block, size, offset) != ARCHIVE_OK)
        return fail(fmt::format("cannot unpack {}: {}", *name, archive_error(out.get())));
    }
    if (step != ARCHIVE_EOF)
      return fail(fmt::format("the update package is damaged: {}", archive_error(in.get())));
    if (archive_write_finish_entry(out.get()) != ARCHIVE_OK)
      return fail(fmt::format("cannot unpack {}: {}", *name, archive_error(out.get())));
  }
}

// Swaps the two folders' names in one step; where the file system cannot, moves the old one
// aside and the new one in, putting the old one back when the second move fails.
Result<void> swap_in(const fs::path& staging, const fs::path& install_dir) {
  if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, install_dir.c_str(), RENAME_EXCHANGE) == 0)
    return {};
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
    return fail(fmt::format("cannot replace {}: {}", install_dir.string(), std::strerror(errno)));
  const fs::path aside = staging.string() + ".old";
  std::error_code ec;
  fs::remove_all(aside, ec);
  fs::rename(install_dir, aside, ec);
  if (ec) return fail(fmt::format("cannot replace {}: {}", install_dir.string(), ec.message()));
  fs::rename(staging, install_dir, ec);
  if (ec) {
    std::error_code back;
    fs::rename(aside, install_dir, back);
    return fail(fmt::format("cannot replace {}: {}", install_dir.string(), ec.message()));
  }
  fs::rename(aside, staging, ec);  // so that the caller removes the old one in one place
  return {};
}

}  // namespace

Result<void> install_package(const fs::path& package, const InstallTarget& target) {
  std::error_code ec;
  const fs::path install_dir = fs::weakly_canonical(target.install_dir, ec);
  if (ec || !fs::is_directory(install_dir))
    return fail(
        fmt::format("the installation folder {} does not exist", target.install_dir.string()));
  const fs::path staging =
      install_dir.parent_path() / ("." + install_dir.filename().string() + ".update");
  fs::remove_all(staging, ec);  // left over from an attempt that was cut short
  if (!fs::create_directory(staging, ec) || ec)
    return fail(
        fmt::format("cannot create {}: {}", staging.string(), ec ? ec.message() : "it exists"));

  auto result = unpack(package, staging);
  // The program itself, not a link to something else.
  if (result.ok() && !fs::is_regular_file(fs::symlink_status(staging / target.executable, ec)))
    result = fail(fmt::format("the update package holds no {}", target.executable));
  if (result.ok()) result = swap_in(staging, install_dir);

  // On success the staging name now holds the old installation; on failure the half-unpacked
  // package. Either way it goes.
  fs::remove_all(staging, ec);
  if (ec) log::warn(kLogTarget, "Could not remove {}: {}", staging.string(), ec.message());
  return result;
}

Result<void> restart_into(const fs::path& executable, const std::vector<std::string>& args) {
  std::vector<std::string> owned = {executable.string()};
  owned.insert(owned.end(), args.begin(), args.end());
  // The program starts as the user started it; it gives its web processes their settings again.
  std::vector<std::string> environment = user_environment();
  ::execve(executable.c_str(), exec_list(owned).data(), exec_list(environment).data());
  return fail(fmt::format("cannot start {}: {}", executable.string(), std::strerror(errno)));
}

}  // namespace velmora::updater
