/*
 * Wraps one SQLite handle and turns its failures into DbError. Statements with arguments all pass
 * through rows(), which prepares, binds, steps and collects JSON objects; exec, row and scalar are
 * built on it. Scripts and transaction control go through exec_script instead. Whether a
 * transaction is open is read from SQLite's autocommit flag, not tracked here.
 */
#include "db/connection.h"

#include <sqlite3.h>

namespace qiva::db {

namespace {

// Must run before another call on the handle replaces its error message.
[[noreturn]] void fail(sqlite3* db, const std::string& op) {
  throw DbError("sqlite(" + op + "): " + (db ? sqlite3_errmsg(db) : "out of memory"));
}

struct Stmt {
  sqlite3_stmt* s = nullptr;
  // Finalizes the statement also when binding or stepping throws; finalizing null does nothing.
  ~Stmt() { sqlite3_finalize(s); }
};

void bind_all(sqlite3* db, sqlite3_stmt* s, const Json& args) {
  // SQLite numbers its parameters from 1.
  int i = 1;
  for (const auto& a : args) {
    int rc;
    switch (a.type()) {
      case Json::value_t::null: rc = sqlite3_bind_null(s, i); break;
      case Json::value_t::boolean: rc = sqlite3_bind_int(s, i, a.get<bool>() ? 1 : 0); break;
      case Json::value_t::number_integer:
      case Json::value_t::number_unsigned: rc = sqlite3_bind_int64(s, i, a.get<long long>()); break;
      case Json::value_t::number_float: rc = sqlite3_bind_double(s, i, a.get<double>()); break;
      case Json::value_t::string: {
        const auto& str = a.get_ref<const std::string&>();
        rc = sqlite3_bind_text(s, i, str.data(), static_cast<int>(str.size()), SQLITE_TRANSIENT);
        break;
      }
      default: {
        std::string str = dump_json(a);
        // SQLITE_TRANSIENT makes SQLite copy the text, which is essential here: str is gone before
        // the statement is stepped.
        rc = sqlite3_bind_text(s, i, str.data(), static_cast<int>(str.size()), SQLITE_TRANSIENT);
      }
    }
    if (rc != SQLITE_OK) fail(db, "bind");
    ++i;
  }
}

Json column_value(sqlite3_stmt* s, int i) {
  switch (sqlite3_column_type(s, i)) {
    case SQLITE_INTEGER: return sqlite3_column_int64(s, i);
    case SQLITE_FLOAT: return sqlite3_column_double(s, i);
    case SQLITE_NULL: return nullptr;
    default: {
      // The text is fetched before its size, because the fetch may convert the value and so change
      // the byte count.
      auto p = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
      return std::string(p ? p : "", static_cast<size_t>(sqlite3_column_bytes(s, i)));
    }
  }
}

}  // namespace

Connection::Connection(const std::string& path) {
  int rc = sqlite3_open_v2(path.c_str(), &db_,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite usually hands back a handle even when opening fails. The message is copied first,
    // then the handle is closed here, since the destructor does not run after a throwing
    // constructor.
    std::string msg = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    db_ = nullptr;
    throw DbError("sqlite(open " + path + "): " + msg);
  }
  sqlite3_busy_timeout(db_, 15000);
  // Every operation opens and closes its own connection; without this each
  // close of the last connection would checkpoint the journal and sync the
  // disk. Checkpoints still run as the journal grows.
  sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  // In WAL mode NORMAL keeps the store consistent and skips an fsync per commit.
  exec_script("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON;");
}

Connection::~Connection() {
  if (db_) {
    // Autocommit is off only while a transaction is open, so unfinished work is rolled back.
    if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close_v2(db_);
  }
}

void Connection::exec_script(const std::string& sql) {
  char* err = nullptr;
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : "error";
    sqlite3_free(err);
    throw DbError("sqlite(exec): " + msg);
  }
}

std::vector<Json> Connection::rows(const std::string& sql, const Json& args) {
  Stmt st;
  // Only the first statement in sql is compiled; several statements need exec_script.
  if (sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &st.s, nullptr) != SQLITE_OK)
    fail(db_, "prepare");
  bind_all(db_, st.s, args);
  std::vector<Json> out;
  int cols = sqlite3_column_count(st.s);
  while (true) {
    int rc = sqlite3_step(st.s);
    // A statement without result rows arrives here at once, which is why exec can use this method
    // too.
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) fail(db_, "step");
    Json r = Json::object();
    // Columns sharing a name overwrite each other and the last one stays, so joins need aliases.
    for (int i = 0; i < cols; ++i) r[sqlite3_column_name(st.s, i)] = column_value(st.s, i);
    out.push_back(std::move(r));
  }
  return out;
}

void Connection::exec(const std::string& sql, const Json& args) { rows(sql, args); }

Json Connection::row(const std::string& sql, const Json& args) {
  auto r = rows(sql, args);
  return r.empty() ? Json(nullptr) : std::move(r.front());
}

long long Connection::scalar(const std::string& sql, const Json& args) {
  Json r = row(sql, args);
  if (r.is_null() || r.empty()) return 0;
  const Json& v = r.begin().value();
  // Text or null counts as 0, just like a missing row, and a fraction is truncated.
  return v.is_number() ? v.get<long long>() : 0;
}

long long Connection::last_insert_id() const { return sqlite3_last_insert_rowid(db_); }
int Connection::changes() const { return sqlite3_changes(db_); }

// IMMEDIATE takes the write lock at the start, so a transaction that reads first cannot fail later
// when it turns to writing.
void Connection::begin() { exec_script("BEGIN IMMEDIATE"); }
void Connection::commit() { exec_script("COMMIT"); }
void Connection::rollback() noexcept {
  // SQLite ends the transaction by itself after some errors; the check avoids a second ROLLBACK
  // then.
  if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}
bool Connection::in_transaction() const { return !sqlite3_get_autocommit(db_); }

}  // namespace qiva::db
