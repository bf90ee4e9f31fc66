// Meeting minutes from a note: the models in turn (active first), else the
// local template. Blocks for as long as the model calls take.
#pragma once
#include <string>

#include "core/json.h"

namespace qiva::server {
Json make_minutes(const std::string& note_id);
// The local template holding the whole transcript.
std::string minutes_template(const std::string& transcript);
}  // namespace qiva::server
