#pragma once
// Installing an update package.
//
// The package is a gzip-compressed tar of the whole installation folder's content, its entries
// relative to that folder ("velmora", "resources/…"; a leading "./" is allowed), made for example
// with `tar -czf velmora-1.4.0.tar.gz -C <installation folder> .`. Only folders, regular files and
// symbolic links are allowed, no entry and no link may lead outside the folder (neither alone nor
// through other links), a link must not end in a loop, and the program's executable must be a
// regular file at the top. Set-user-id, set-group-id and world-writable bits are dropped.
//
// It is unpacked into a staging folder beside the installation (".<name>.update" in the same
// parent folder, so on the same file system) and then swapped with the installation in one
// atomic exchange of the two names; the old installation is removed afterwards. Until the swap the
// installation is untouched, so a broken or refused package changes nothing. The running program
// keeps working from its already opened files until it is restarted into the new executable.

#include <filesystem>
#include <string>
#include <vector>

#include "base/result.h"

namespace velmora::updater {

struct InstallTarget {
  std::filesystem::path install_dir;  // the folder the program runs from
  std::string executable;             // the program's file name in it, e.g. "velmora"

  std::filesystem::path executable_path() const { return install_dir / executable; }
};

// Unpacks the (already verified) package and swaps it in for the installation.
Result<void> install_package(const std::filesystem::path& package, const InstallTarget& target);

// Replaces this process with `executable` started with `args` (after the program name) and the
// user's own environment (user_environment). Call it once the settings are saved; descriptors
// opened close-on-exec (the single-instance lock and socket among them) are released by the exec.
// Returns only when the exec failed.
Result<void> restart_into(const std::filesystem::path& executable,
                          const std::vector<std::string>& args);

}  // namespace velmora::updater
