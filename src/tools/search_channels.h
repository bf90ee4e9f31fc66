// The three search channels of web_search: the account service's proxy, the
// Bing result page and the Baidu result page. Each yields (results, error
// text); the error text is "" when there are results.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "core/http_client.h"
#include "core/json.h"

namespace qiva::tools {

extern const char* const SEARCH_UA;
// User-Agent and Accept-Language sent to both result pages.
extern const http::Headers SEARCH_HEADERS;
constexpr int SEARCH_LIMIT = 8;
constexpr size_t SNIPPET_MAX = 300;

// The query's UTF-8 bytes with every byte but ASCII letters, digits and
// "_.-~/" written as "%XX" (upper-case hex); blanks too.
std::string percent_encode(const std::string& s);

// Hosts of the result pages: QIVA_BING_BASE / QIVA_BAIDU_BASE when set,
// else the public ones; no trailing "/".
std::string bing_base();
std::string baidu_base();

// Result records {"url", "title", "snippet"} found in a page, at most `limit`.
std::vector<Json> parse_bing_page(const std::string& html, int limit);
std::vector<Json> parse_baidu_page(const std::string& html, int limit);

using ChannelAnswer = std::pair<std::vector<Json>, std::string>;
ChannelAnswer _official_search(const std::string& query, int limit);
ChannelAnswer _bing_search(const std::string& query, int limit);
ChannelAnswer _baidu_search(const std::string& query, int limit);

// A response body as UTF-8 text: the declared charset, else a <meta> charset
// near the start, else UTF-8 (invalid bytes replaced).
std::string decode_body(const http::Response& resp);

}  // namespace qiva::tools
