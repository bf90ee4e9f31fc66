// The scanner behind search_code: walks a folder top-down (files of a folder
// before its subfolders, entries in the order the file system lists them),
// skips SKIP_DIRS, looks at files with a searchable suffix up to
// CODE_SEARCH_MAX_FILE bytes, and reports each line in which the pattern
// matches, up to a number of results.
#pragma once
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/json.h"

namespace qiva::tools {

// Lower-cased file suffixes (as splitext gives them) that search_code reads.
extern const std::vector<std::string> SEARCH_SUFFIXES;
constexpr size_t CODE_SEARCH_MAX_FILE = 1500000;
constexpr size_t CODE_SEARCH_MAX_RESULTS = 200;
constexpr size_t CODE_SEARCH_TEXT_MAX = 200;

bool has_search_suffix(std::string_view file_name);

struct CodeSearchOptions {
  size_t limit = CODE_SEARCH_MAX_RESULTS;
  // The path shown in results (relative to the workspace, "/" separators).
  std::function<std::string(const std::filesystem::path&)> shown;
  // Decodes a file that is not plain UTF-8 (a byte-order mark, another
  // encoding). Default: UTF-8 with invalid bytes replaced.
  std::function<std::string(const std::filesystem::path&, const std::string& bytes)> decode;
};

struct CodeSearchOutcome {
  std::vector<Json> results;  // {"path", "line", "text"}
  size_t scanned = 0;
};

// Searches below `start` (a file there scans nothing) for lines matching
// `pattern`, caseless. Throws rx::RegexError when the pattern does not
// compile (PCRE2's message) or a match limit is hit.
CodeSearchOutcome search_code_tree(const std::filesystem::path& start, const std::string& pattern,
                                   const CodeSearchOptions& opts);

}  // namespace qiva::tools
