// Rows of the models table. Keys are stored as given (the registry in
// llm/models.h protects them before they get here).
#pragma once
#include <string>
#include <vector>

#include "db/connection.h"

namespace qiva::db {

// All rows ordered by priority, then id.
std::vector<Json> model_rows();
Json model_row(const std::string& mid);  // null when missing
// Inserts or replaces every field of the row (one transaction); with
// `is_default` true every other row's is_default is cleared first.
void upsert_model_row(const Json& row);
// Sets the selected tier and updated_at; false when there is no such row.
bool set_model_effort_row(const std::string& mid, const std::string& effort);
void delete_model_row(const std::string& mid);

// Fills missing preset values (context window, tiers, base URL) of models
// that match a built-in preset; run by init_db inside its transaction.
void apply_model_presets(Connection& c);

}  // namespace qiva::db
