// The store file, connections and the schema.
//
// Every record operation opens its own connection, runs one transaction and
// closes it; SQLite's WAL journal and the 15 s busy time-out serialise
// writers. There is no program lock around the store.
#pragma once
#include <filesystem>

#include "db/connection.h"

namespace qiva::db {

// `<data folder>/qiva.db`; the first call renames a legacy hestan.db.
std::filesystem::path store_path();
// A new connection to the store.
Connection connect();

// Runs `fn(conn)` on a fresh connection inside one transaction.
template <typename Fn>
auto with_tx(Fn&& fn) {
  Connection c = connect();
  return transaction(c, [&] { return fn(c); });
}

// Creates and migrates the store; first-run records on an empty store.
void init_db();

// Adds each (name, declaration) column that `table` lacks. Only called with
// the program's own fixed names.
void ensure_columns(Connection& c, const std::string& table,
                    const std::vector<std::pair<std::string, std::string>>& columns);

// The schema script: every table and index, in order.
const char* schema_sql();

}  // namespace qiva::db
