/*
 * Sends a query through the account service and reduces the answer to uniform records. An answer
 * without a "results" array gives an empty list, while failures of _request pass to the caller.
 */
#include "cloud/search.h"

#include "cloud/client.h"
#include "core/text.h"

namespace qiva::cloud {

// Null reads like a missing key; other non-string values become their JSON text.
static std::string text_of(const Json& entry, const char* key) {
  auto it = entry.find(key);
  if (it == entry.end() || it->is_null()) return "";
  return it->is_string() ? it->get<std::string>() : dump_json(*it);
}

std::vector<Json> search_web(const std::string& query, int limit) {
  Json answer = _request("/search", "POST", Json{{"query", query}, {"limit", limit}}, account_token(), 35);
  std::vector<Json> out;
  auto results = answer.find("results");
  if (results == answer.end() || !results->is_array()) return out;
  for (const auto& entry : *results) {
    if (!entry.is_object()) continue;
    std::string url = text::trim(text_of(entry, "url"));
    if (url.empty()) continue;
    std::string title = text::trim(text_of(entry, "title"));
    if (title.empty()) title = url;
    std::string snippet = text_of(entry, "snippet");
    if (snippet.empty()) snippet = text_of(entry, "content");
    // Trimming first keeps leading blanks from using up the 300 characters.
    out.push_back(Json{{"url", url}, {"title", title}, {"snippet", text::cut(text::trim(snippet), 300)}});
  }
  return out;
}

}  // namespace qiva::cloud
