// The one settings row of the store ("settings" → JSON text).
#pragma once
#include <optional>
#include <string>

#include "db/connection.h"

namespace qiva::db {
std::optional<std::string> read_settings_value(Connection& c);
// Inserts or replaces the row's value (no commit of its own).
void write_settings_value(Connection& c, const std::string& value);
}  // namespace qiva::db
