// Notes (速记), optionally tied to a session and a recording.
#pragma once
#include <string>
#include <vector>

#include "core/json.h"

namespace qiva::db {
// With a project id: that project's notes; otherwise all. Newest update first.
std::vector<Json> list_notes(const std::string& project_id = "");
// Inserts, or updates title, content, audio_path and updated_at of an
// existing note (its project, session and creation time stay). Returns the
// record built from the arguments with the call's time for both times.
Json upsert_note(const std::string& nid, const std::string& title, const std::string& content,
                 const std::string& project_id, const std::string& session_id = "",
                 const std::string& audio_path = "");
void delete_note(const std::string& nid);
Json get_note(const std::string& nid);  // null when missing
}  // namespace qiva::db
