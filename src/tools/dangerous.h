// Commands that always need the user's approval (unless the permission level
// is "unrestricted"): a table of patterns with the risk label each shows on
// the approval card.
#pragma once
#include <string>
#include <vector>

namespace qiva::tools {

struct DangerousPattern {
  const char* pattern;  // Perl-style, matched anywhere, caseless
  const char* risk;
};

extern const std::vector<DangerousPattern> DANGEROUS_PATTERNS;

// The risk label of the first pattern that matches `command`, or "".
std::string _is_dangerous(const std::string& command);

}  // namespace qiva::tools
