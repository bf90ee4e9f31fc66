// The account service's web-search proxy.
#pragma once
#include <string>
#include <vector>

#include "core/json.h"

namespace qiva::cloud {

// POST /search {query, limit} with the account token when signed in (35 s).
// Returns {"url", "title", "snippet"} records: entries without an address
// are dropped, the title falls back to the address, the snippet to the
// entry's "content" (cut to 300 characters). Throws CloudError.
std::vector<Json> search_web(const std::string& query, int limit = 8);

}  // namespace qiva::cloud
