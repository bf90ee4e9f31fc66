// A thin RAII layer over SQLite: one connection, bound parameters only, rows
// as ordered JSON objects keyed by column name.
//
// A Connection is used by one thread at a time; every record operation opens
// its own (see store.h).
#pragma once
#include <string>
#include <vector>

#include "core/json.h"

struct sqlite3;

namespace qiva::db {

// Thrown for every SQLite failure: "sqlite(<operation>): <reason>".
struct DbError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Connection {
 public:
  // Opens `path` with a busy time-out of 15 s, WAL journal and foreign keys on.
  explicit Connection(const std::string& path);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Runs one statement with bound arguments (null, bool, numbers, strings;
  // arrays and objects are bound as their JSON text).
  void exec(const std::string& sql, const Json& args = Json::array());
  // Runs a script of several statements without arguments.
  void exec_script(const std::string& sql);
  // Every row of a query as {column: value}.
  std::vector<Json> rows(const std::string& sql, const Json& args = Json::array());
  // The first row, or null.
  Json row(const std::string& sql, const Json& args = Json::array());
  // The first column of the first row as an integer (0 when there is none).
  long long scalar(const std::string& sql, const Json& args = Json::array());
  long long last_insert_id() const;
  int changes() const;

  void begin();
  void commit();
  void rollback() noexcept;
  bool in_transaction() const;

 private:
  sqlite3* db_ = nullptr;
};

// Runs `fn` inside BEGIN IMMEDIATE … COMMIT, rolling back when it throws.
template <typename Fn>
auto transaction(Connection& c, Fn&& fn) -> decltype(fn()) {
  c.begin();
  try {
    if constexpr (std::is_void_v<decltype(fn())>) {
      fn();
      c.commit();
    } else {
      auto result = fn();
      c.commit();
      return result;
    }
  } catch (...) {
    c.rollback();
    throw;
  }
}

}  // namespace qiva::db
