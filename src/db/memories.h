// Memories (facts kept per project or globally) and their search.
#pragma once
#include <string>
#include <vector>

#include "db/connection.h"

namespace qiva::db {

// With a project id: that project's memories (not other projects' global
// ones); otherwise all. Newest first.
std::vector<Json> list_memories(const std::string& project_id = "");
Json add_memory(const std::string& project_id, const std::string& content, const std::string& tags = "",
                const std::string& scope = "project");
void delete_memory(const std::string& mid);
// The best `limit` matches among the project's and the global memories (at
// most 200 newest candidates); runs in the caller's connection.
std::vector<Json> search_memories(Connection& c, const std::string& project_id, const std::string& query,
                                  size_t limit = 5);

}  // namespace qiva::db
