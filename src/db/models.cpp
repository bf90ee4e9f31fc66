#include "db/models.h"

namespace qiva::db {

void apply_model_presets(Connection&) {
  // Presets arrive with the model registry.
}

}  // namespace qiva::db
