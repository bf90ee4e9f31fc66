// Line diffs shown in approval cards and the file viewer: a unified diff text
// with three lines of context and the same diff as numbered rows.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace qiva::tools {

struct DiffResult {
  std::string text;     // at most MAX_DIFF_TEXT characters; "" when nothing changed
  Json rows = Json::array();  // {type, text, old, new}, at most MAX_DIFF_ROWS
};

inline constexpr size_t MAX_DIFF_TEXT = 20000;
inline constexpr size_t MAX_DIFF_ROWS = 4000;

// Compares the two texts line by line (line breaks are not compared, so a
// change of breaks alone is no change). Files are named "a/" + name and
// "b/" + name. Row types: hunk, add, del, ctx, meta.
DiffResult unified_diff(std::string_view old_text, std::string_view new_text, std::string_view name);

// The rows of a unified diff text given as lines, the two file-header lines
// first. Exposed for diffs that come from elsewhere (e.g. version control).
Json diff_rows(const std::vector<std::string>& lines, size_t limit = MAX_DIFF_ROWS);

}  // namespace qiva::tools
