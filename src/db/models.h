// Model records (the models table).
#pragma once
#include "db/connection.h"

namespace qiva::db {
// Fills missing preset values (context window, tiers, vision) of models that
// match a built-in preset; run by init_db inside its transaction.
void apply_model_presets(Connection& c);
}  // namespace qiva::db
