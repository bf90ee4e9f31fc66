// Workspace records: projects, sessions, messages, runs, the audit log and
// the counts the service reports. Records are JSON objects keyed by column.
// Each operation is one transaction on its own connection.
#pragma once
#include <string>
#include <vector>

#include "core/json.h"

namespace qiva::db {

// Projects: pinned first, then most recently updated.
std::vector<Json> list_projects();
Json get_project(const std::string& pid);  // null when missing
Json create_project(const std::string& name, const std::string& root);
void set_project_pinned(const std::string& pid, bool pinned);
// Deletes the project's sessions, then the project; everything else stays.
void delete_project(const std::string& pid);

// Sessions of a project, most recently updated first.
std::vector<Json> list_sessions(const std::string& project_id);
Json create_session(const std::string& project_id, const std::string& title = "新的对话",
                    const std::string& mode = "plan", const std::string& model_id = "");
Json get_session(const std::string& sid);  // null when missing
// Applies only mode, title, pinned, summary, model_id, compressed_upto and
// last_prompt_tokens; moves updated_at; writes nothing without such a field.
void update_session(const std::string& sid, const Json& fields);
void delete_session(const std::string& sid);

// The newest `limit` messages with an id above `since_id`, oldest first.
std::vector<Json> list_messages(const std::string& sid, long long limit = 500, long long since_id = 0);
long long add_message(const std::string& sid, const std::string& role, const std::string& content,
                      const Json& meta = Json::object());

Json create_run(const std::string& session_id, const std::string& project_id, const std::string& mode,
                const std::string& prompt);
// Writes each value given (status when non-empty, plan when not null, agents
// when not null), moving updated_at.
void update_run(const std::string& rid, const std::string& status, const Json& plan = nullptr,
                const Json& agents = nullptr);
int mark_interrupted_runs();
std::vector<Json> list_runs(const std::string& project_id = "", long long limit = 50);

constexpr size_t AUDIT_DETAIL_MAX = 2000;
void add_audit(const std::string& action, const std::string& target, const std::string& detail,
               const std::string& status, const std::string& session_id = "",
               const std::string& project_id = "", const std::string& actor = "agent");
std::vector<Json> list_audit(long long limit = 200, const std::string& project_id = "");

// {"sessions", "messages", "memories", "audit", "models", "extensions"}.
Json stats();
// {"data", "db", "workspace", "logs", "extensions", "recordings"}.
Json workspace_paths();

}  // namespace qiva::db
