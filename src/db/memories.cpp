/*
 * Stores memories and ranks them against a query by plain text matching. The list, add and delete
 * functions each go through with_tx, while search_memories works on the caller's connection. It
 * loads the candidates, scores them in memory by words and whole phrase, and returns the best
 * rows.
 */
#include "db/memories.h"

#include <algorithm>
#include <set>

#include "core/clock.h"
#include "core/ids.h"
#include "core/text.h"
#include "db/store.h"

namespace qiva::db {

std::vector<Json> list_memories(const std::string& project_id) {
  return with_tx([&](Connection& c) {
    if (project_id.empty()) return c.rows("SELECT * FROM memories ORDER BY created_at DESC");
    return c.rows("SELECT * FROM memories WHERE project_id = ? ORDER BY created_at DESC", {project_id});
  });
}

Json add_memory(const std::string& project_id, const std::string& content, const std::string& tags,
                const std::string& scope) {
  // The time and id are fixed once here, so the returned record equals the stored row.
  Json rec = {{"id", new_id("mem-", 10)}, {"project_id", project_id}, {"scope", scope},
              {"content", content},      {"tags", tags},             {"created_at", now()}};
  with_tx([&](Connection& c) {
    c.exec("INSERT INTO memories (id, project_id, scope, content, tags, created_at) VALUES (?,?,?,?,?,?)",
           {rec["id"], project_id, scope, content, tags, rec["created_at"]});
  });
  return rec;
}

void delete_memory(const std::string& mid) {
  with_tx([&](Connection& c) { c.exec("DELETE FROM memories WHERE id = ?", {mid}); });
}

// Distinct lower-cased words of two or more characters, split at white space.
static std::vector<std::string> query_words(const std::string& lowered) {
  std::vector<std::string> words;
  std::set<std::string> seen;
  std::u32string u = text::to_u32(lowered), cur;
  auto flush = [&] {
    if (cur.size() >= 2) {
      std::string w = text::from_u32(cur);
      // The set only detects repeats; the vector keeps the order of first appearance.
      if (seen.insert(w).second) words.push_back(w);
    }
    cur.clear();
  };
  for (char32_t ch : u) {
    if (text::is_space(ch)) flush();
    else cur.push_back(ch);
  }
  // The last word has no white space after it to trigger a flush.
  flush();
  return words;
}

std::vector<Json> search_memories(Connection& c, const std::string& project_id, const std::string& query,
                                  size_t limit) {
  // The limit applies before scoring, so a match older than the 200 newest candidates is not
  // found.
  auto candidates = c.rows(
      "SELECT * FROM memories WHERE project_id = ? OR scope = 'global' ORDER BY created_at DESC LIMIT 200",
      {project_id});
  std::string q = text::lower(query);
  auto words = query_words(q);
  struct Scored {
    int score;
    double created;
    size_t order;
  };
  std::vector<Scored> scored;
  for (size_t i = 0; i < candidates.size(); ++i) {
    const Json& m = candidates[i];
    std::string content = m["content"].is_string() ? m["content"].get<std::string>() : "";
    std::string tags = m["tags"].is_string() ? m["tags"].get<std::string>() : "";
    std::string hay = text::lower(content + " " + tags);
    int score = 0;
    // Matches substrings, so "cat" also scores on "category".
    for (const auto& w : words)
      if (hay.find(w) != std::string::npos) ++score;
    // The whole query adds 3: for "red car", a memory with that phrase scores 2 + 3 = 5, one with
    // both words apart scores 2.
    if (!q.empty() && hay.find(q) != std::string::npos) score += 3;
    if (score > 0) scored.push_back({score, m["created_at"].is_number() ? m["created_at"].get<double>() : 0.0, i});
  }
  // Equal scores put the newer memory first; full ties keep the candidate order.
  std::stable_sort(scored.begin(), scored.end(), [](const Scored& a, const Scored& b) {
    if (a.score != b.score) return a.score > b.score;
    return a.created > b.created;
  });
  std::vector<Json> out;
  for (size_t i = 0; i < scored.size() && i < limit; ++i) out.push_back(candidates[scored[i].order]);
  return out;
}

}  // namespace qiva::db
