// The event bus: publishes events to every open event stream.
#pragma once
#include <string>

#include "core/json.h"

namespace qiva::server {
// Publishes an event of `type` with the fields of `data`. Never blocks and
// never throws; before start-up the event is dropped.
void event(const std::string& type, const Json& data = Json::object());
}  // namespace qiva::server
