/*
 * Reads and writes the settings row as plain text on the caller's connection, so both join the
 * transaction the caller has open.
 */
#include "db/settings_row.h"

namespace qiva::db {

std::optional<std::string> read_settings_value(Connection& c) {
  Json r = c.row("SELECT value FROM settings WHERE key = 'settings'");
  // A NULL value counts as no settings.
  if (r.is_null() || !r["value"].is_string()) return std::nullopt;
  return r["value"].get<std::string>();
}

void write_settings_value(Connection& c, const std::string& value) {
  c.exec("INSERT INTO settings (key, value) VALUES ('settings', ?) "
         "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
         {value});
}

}  // namespace qiva::db
