/*
 * Keeps copies of files before they change and takes in deleted items, both under the data folder.
 * Names are claimed by exclusive operations rather than checked beforehand, so an existing copy is
 * not overwritten; a taken name just moves the loop to the next number.
 */
#include "tools/backup.h"

#include <system_error>

#include "config/paths.h"
#include "core/clock.h"
#include "tools/file_ops.h"

namespace qiva::tools {
namespace fs = std::filesystem;

fs::path backups_dir() { return config::data_root() / "backups"; }
fs::path trash_dir() { return config::data_root() / "trash"; }

std::string backup_file(const fs::path& path) {
  fs::path dir = backups_dir() / local_stamp(now());
  fs::create_directories(dir);
  std::string name = path.filename().string();
  for (int k = 1;; ++k) {
    fs::path target = dir / numbered_name(name, k);
    if (copy_file_exclusive(path, target)) return target.string();
  }
}

std::string move_to_trash(const fs::path& path) {
  fs::path dir = trash_dir();
  fs::create_directories(dir);
  std::string prefix = local_stamp(now()) + "-";
  std::string name = path.filename().string();
  for (int k = 1;; ++k) {
    fs::path target = dir / (prefix + numbered_name(name, k));
    try {
      if (rename_noreplace(path, target)) return target.string();
    } catch (const std::system_error& e) {
      // A rename cannot cross file systems; only that error leads to the copy, any other goes to
      // the caller.
      if (e.code() != std::errc::cross_device_link) throw;
      bool placed = false;
      try {
        placed = copy_tree_exclusive(path, target);
      } catch (...) {
        std::error_code ec;
        fs::remove_all(target, ec);  // our partial copy; the source is untouched
        throw;
      }
      if (!placed) continue;
      // The original goes only after the whole copy is in place.
      fs::remove_all(path);
      return target.string();
    }
  }
}

}  // namespace qiva::tools
