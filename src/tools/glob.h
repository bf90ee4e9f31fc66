// Glob patterns over relative paths: "*" (any run of characters within one
// segment), "?" (one character), bracket expressions ("[abc]", "[a-z]",
// "[!x]" or "[^x]"), and "**" as a whole segment for any number of folder
// levels, none included. Characters are code points; matching is
// case-sensitive; hidden names match "*" like any other.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace qiva::tools {

// One path segment against one pattern segment ("**" inside a segment acts
// as "*").
bool glob_match_segment(std::string_view pattern, std::string_view name);

// A compiled pattern: its segments with "." and empty ones dropped.
struct GlobPattern {
  std::vector<std::string> segments;
  bool absolute = false;  // began with "/": matches no relative path
  // True when "**" occurs, so a walk must go to any depth.
  bool recursive() const;
};
GlobPattern compile_glob(std::string_view pattern);

// A relative path ("/"-separated segments) against the pattern.
bool glob_match(const GlobPattern& pattern, const std::vector<std::string>& path_segments);
bool glob_match(std::string_view pattern, std::string_view rel_path);

}  // namespace qiva::tools
