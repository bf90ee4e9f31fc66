// The web tools and asking the user: web_search, web_fetch and ask_user.
#pragma once
#include "core/json.h"
#include "tools/frame.h"

namespace qiva::tools {

// Per wait on the server, and for the whole download.
constexpr double WEB_FETCH_TIMEOUT = 25;
constexpr double WEB_FETCH_TOTAL_TIMEOUT = 3 * WEB_FETCH_TIMEOUT;
// A fetched body beyond this is cut before extraction: the text shown is at
// most MAX_OUTPUT characters anyway.
constexpr size_t WEB_FETCH_MAX_BYTES = 5u << 20;
extern const char* const WEB_FETCH_UA;

// Arguments {query}; data {results, query, engine}.
ToolResult web_search(const ToolContext& ctx, const Json& args);
// Arguments {url}; data {url, status, chars}.
ToolResult web_fetch(const ToolContext& ctx, const Json& args);
// Arguments {question, options, context}; data {}.
ToolResult ask_user(const ToolContext& ctx, const Json& args);

}  // namespace qiva::tools
