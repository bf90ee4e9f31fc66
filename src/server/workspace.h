// Operations behind the workspace records routes that do more than one
// store call: adding a project, the context gauge, saving and finding
// recordings. Refusals throw Refusal with the user text.
#pragma once
#include <filesystem>
#include <optional>
#include <string>

#include "core/json.h"

namespace qiva::server {

// Checks, creates and records the folder; returns the project record.
Json add_project(const Json& body);
// The context gauge of a session.
Json session_context(const std::string& sid);
// Saves a base64 recording; returns the route's answer.
Json save_recording(const Json& body);
// The recording file of that name, or nullopt when missing or outside the
// recordings folder.
std::optional<std::filesystem::path> recording_file(const std::string& name);

}  // namespace qiva::server
