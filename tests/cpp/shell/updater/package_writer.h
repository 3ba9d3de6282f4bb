#pragma once
// Writes .tar.gz update packages for tests, including ones no honest tool would make.

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace velmora::updater::testing {

struct PackageEntry {
  std::string name;
  std::string content;  // a file's bytes, or a link's target
  unsigned type = AE_IFREG;
  unsigned mode = 0644;
  bool hardlink = false;
};

inline void write_package(const std::filesystem::path& path,
                          const std::vector<PackageEntry>& entries) {
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK);
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    archive_entry_set_filetype(entry, e.type);
    archive_entry_set_perm(entry, e.mode);
    if (e.hardlink) {
      archive_entry_set_hardlink(entry, e.content.c_str());
    } else if (e.type == AE_IFLNK) {
      archive_entry_set_symlink(entry, e.content.c_str());
    } else if (e.type == AE_IFREG) {
      archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
    }
    archive_write_header(a, entry);
    if (e.type == AE_IFREG && !e.hardlink)
      archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
}

}  // namespace velmora::updater::testing
