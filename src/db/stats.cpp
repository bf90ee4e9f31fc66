/*
 * Reports row counts and folder locations for the service.
 */
#include "config/paths.h"
#include "db/records.h"
#include "db/store.h"

namespace qiva::db {

Json stats() {
  return with_tx([](Connection& c) {
    Json out = Json::object();
    // Each fixed name serves both as the table in the SQL and as the key in the result.
    for (const char* table : {"sessions", "messages", "memories", "audit", "models", "extensions"})
      out[table] = c.scalar(std::string("SELECT COUNT(*) FROM ") + table);
    return out;
  });
}

Json workspace_paths() {
  // Only puts the paths together; the subfolders are not created or checked here.
  auto root = config::data_root();
  return {{"data", root.string()},
          {"db", store_path().string()},
          {"workspace", (root / "workspace").string()},
          {"logs", (root / "logs").string()},
          {"extensions", (root / "extensions").string()},
          {"recordings", (root / "recordings").string()}};
}

}  // namespace qiva::db
