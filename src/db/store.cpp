/*
 * Locates the store file and opens connections to it.
 */
#include "db/store.h"

#include <mutex>

#include "config/paths.h"

namespace qiva::db {
namespace fs = std::filesystem;

fs::path store_path() {
  static std::once_flag renamed;
  fs::path path = config::data_root() / "qiva.db";
  // Runs once per process. An existing qiva.db is never replaced, and a failed rename sets ec
  // instead of throwing.
  std::call_once(renamed, [&] {
    std::error_code ec;
    fs::path legacy = path.parent_path() / "hestan.db";
    if (!fs::exists(path, ec) && fs::exists(legacy, ec)) fs::rename(legacy, path, ec);
  });
  return path;
}

Connection connect() { return Connection(store_path().string()); }

}  // namespace qiva::db
