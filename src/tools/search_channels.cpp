/*
 * Runs a web query through one of three channels and gives each the same answer shape: a list of
 * url, title and snippet records, or an empty list with an error text. The official channel asks
 * the cloud client. The Bing and Baidu channels build a URL, fetch the page, decode it to UTF-8
 * and cut results out of the HTML with regular expressions. An empty result counts as an error, so
 * a caller can tell from the text why a channel gave nothing.
 */
#include "tools/search_channels.h"

#include <optional>

#include "cloud/client.h"
#include "cloud/search.h"
#include "core/encoding.h"
#include "core/regex.h"
#include "core/text.h"
#include "platform/paths.h"
#include "tools/html_text.h"

namespace qiva::tools {

const char* const SEARCH_UA =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/128.0.0.0 Safari/537.36";
const http::Headers SEARCH_HEADERS = {{"User-Agent", SEARCH_UA},
                                      {"Accept-Language", "zh-CN,zh;q=0.9,en;q=0.6"}};

static constexpr double PAGE_TIMEOUT = 20;
// 8 × 2^20 = 8,388,608 bytes.
static constexpr size_t PAGE_MAX_BYTES = 8u << 20;

std::string percent_encode(const std::string& s) {
  static const char* HEX = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size() * 3);
  // Works on bytes, so each byte of a multi-byte character gets its own escape: "é" (C3 A9)
  // becomes "%C3%A9", and a blank becomes "%20". The unsigned type matters, because a negative
  // char would index HEX out of range. "/" is kept as written.
  for (unsigned char c : s) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                c == '.' || c == '-' || c == '~' || c == '/';
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += HEX[c >> 4];
      out += HEX[c & 15];
    }
  }
  return out;
}

// An unset or empty variable selects the fallback. Trailing slashes are removed because callers
// append paths that begin with "/".
static std::string base_from_env(const char* name, const char* fallback) {
  std::string b = platform::env(name);
  if (b.empty()) b = fallback;
  while (!b.empty() && b.back() == '/') b.pop_back();
  return b;
}

std::string bing_base() { return base_from_env("QIVA_BING_BASE", "https://cn.bing.com"); }
std::string baidu_base() { return base_from_env("QIVA_BAIDU_BASE", "https://www.baidu.com"); }

namespace {

rx::Regex page_regex(const char* pattern) {
  rx::Options o;
  o.dotall = true;  // every match crosses line breaks
  return rx::Regex(pattern, o);
}

// The snippet is cut after tags and references are gone, so SNIPPET_MAX counts visible text, not
// markup.
Json result(std::string_view href, std::string_view link_text, std::string_view snippet_html) {
  return Json{{"url", decode_html_refs(href)},
              {"title", _plain_text(link_text)},
              {"snippet", text::cut(_plain_text(snippet_html), SNIPPET_MAX)}};
}

}  // namespace

std::vector<Json> parse_bing_page(const std::string& html_in, int limit) {
  static const rx::Regex BLOCK = page_regex(R"re(<li class="b_algo"[^>]*>(.*?)</li>)re");
  static const rx::Regex LINK = page_regex(R"re(<h2[^>]*><a\s[^>]*?(?<=\s)href="([^"]*)"[^>]*>(.*?)</a>)re");
  static const rx::Regex PARA = page_regex(R"re(<p(?:\s[^>]*)?>(.*?)</p>)re");
  // The offsets and views below refer to this cleaned copy, not to html_in, so it has to live
  // until the loop ends.
  const std::string html = text::sanitize_utf8(html_in);
  std::vector<Json> out;
  rx::MatchScratch bm(BLOCK), lm(LINK), pm(PARA);
  size_t pos = 0;
  while (static_cast<int>(out.size()) < limit) {
    auto b = BLOCK.find(html, pos, &bm, true);
    if (!b) break;
    // Resume behind the match; an empty match moves on by one, or the loop would find it forever.
    pos = b->end > b->start ? b->end : b->start + 1;
    std::string_view block = rx::Regex::group(bm, html, 1);
    std::string blk(block);
    // A block without a linked heading is skipped and does not count towards the limit.
    if (!LINK.find(blk, 0, &lm, true)) continue;
    std::string_view href = rx::Regex::group(lm, blk, 1);
    if (href.empty()) continue;
    std::string_view snippet;
    if (PARA.find(blk, 0, &pm, true)) snippet = rx::Regex::group(pm, blk, 1);
    Json r = result(href, rx::Regex::group(lm, blk, 2), snippet);
    // A second test is needed after decoding: an href made only of references that decode to
    // nothing is not empty until then.
    if (r["url"].get<std::string>().empty()) continue;
    out.push_back(std::move(r));
  }
  return out;
}

std::vector<Json> parse_baidu_page(const std::string& html_in, int limit) {
  static const rx::Regex H3 = page_regex(R"re(<h3[^>]*>)re");
  // The "^" ties the link to the start of a piece, so only an h3 whose content begins with a link
  // gives a result; a link further down is not mistaken for the title.
  static const rx::Regex LINK = page_regex(R"re(^\s*<a\s[^>]*?(?<=\s)href="([^"]*)"[^>]*>(.*?)</a>)re");
  static const rx::Regex ABSTRACT =
      page_regex(R"re(class="c-abstract"[^>]*>(.*?)</(?:span|div|p)\s*>)re");
  static const rx::Regex CONTENT_RIGHT =
      page_regex(R"re(class="content-right_[^"]*"[^>]*>(.*?)</(?:span|div|p)\s*>)re");
  const std::string html = text::sanitize_utf8(html_in);
  // Cut at every h3 opening tag; the pieces after the first are candidates.
  std::vector<std::string_view> pieces;
  rx::MatchScratch hm(H3);
  size_t pos = 0;
  bool first = true;
  size_t piece_start = 0;
  while (auto m = H3.find(html, pos, &hm, true)) {
    // At each heading the piece before it is complete. The text ahead of the first h3 is skipped,
    // and the last piece is added after the loop: three headings give two pieces here and one
    // there.
    if (!first) pieces.push_back(std::string_view(html).substr(piece_start, m->start - piece_start));
    first = false;
    piece_start = m->end;
    pos = m->end > m->start ? m->end : m->start + 1;
  }
  if (!first) pieces.push_back(std::string_view(html).substr(piece_start));

  std::vector<Json> out;
  rx::MatchScratch lm(LINK), am(ABSTRACT);
  for (std::string_view pv : pieces) {
    if (static_cast<int>(out.size()) >= limit) break;
    std::string piece(pv);
    if (!LINK.find(piece, 0, &lm, true)) continue;
    std::string_view href = rx::Regex::group(lm, piece, 1);
    if (href.empty()) continue;
    // Only the first 2000 characters are searched for a snippet, since the last piece runs to the
    // end of the page and could pick up unrelated text.
    std::string head = text::cut(piece, 2000);
    std::string snippet;
    // The "c-abstract" element is preferred; the "content-right_" one is tried only without it.
    // When neither is found the result is kept with an empty snippet.
    if (ABSTRACT.find(head, 0, &am, true)) snippet = std::string(rx::Regex::group(am, head, 1));
    else {
      rx::MatchScratch cm(CONTENT_RIGHT);
      if (CONTENT_RIGHT.find(head, 0, &cm, true)) snippet = std::string(rx::Regex::group(cm, head, 1));
    }
    Json r = result(href, rx::Regex::group(lm, piece, 2), snippet);
    if (r["url"].get<std::string>().empty()) continue;
    out.push_back(std::move(r));
  }
  return out;
}

// The charset comes from the Content-Type header, else from a meta tag near the top of the page.
// If neither names one, or conversion yields nothing, the body is taken as UTF-8 and sanitised.
std::string decode_body(const http::Response& resp) {
  std::string charset = http::charset_of(resp.content_type);
  if (charset.empty()) {
    // <meta charset="gbk"> or <meta http-equiv=... content="...; charset=gbk">
    static const rx::Regex META = [] {
      rx::Options o;
      o.caseless = true;
      return rx::Regex(R"re(<meta[^>]+charset\s*=\s*["']?([A-Za-z0-9_.:-]+))re", o);
    }();
    // The encoding is still unknown and the cut at 2048 bytes may split a character, so the head
    // is cleaned before matching. The tag sought is plain ASCII, which is enough to find it.
    std::string head = text::sanitize_utf8(std::string_view(resp.body).substr(0, 2048));
    rx::MatchScratch mm(META);
    // A regex failure here only leaves charset empty, so the page still gets the UTF-8 fallback.
    try {
      if (META.find(head, 0, &mm, true)) charset = std::string(rx::Regex::group(mm, head, 1));
    } catch (const rx::RegexError&) {
    }
  }
  if (!charset.empty()) {
    if (auto t = encoding::to_utf8(resp.body, charset)) return *t;
  }
  return text::sanitize_utf8(resp.body);
}

namespace {

std::string kind_message(const std::string& kind, const std::string& message) { return kind + ": " + message; }

// GET a result page: (decoded page, error text).
std::pair<std::string, std::string> fetch_page(const std::string& url, http::Headers headers) {
  http::Request req;
  req.url = url;
  req.headers = std::move(headers);
  req.timeout = PAGE_TIMEOUT;
  req.total_timeout = 3 * PAGE_TIMEOUT;
  req.max_body = PAGE_MAX_BYTES;
  req.truncate_body = true;
  try {
    http::Response resp = http::request(req);
    if (resp.status >= 400) {
      std::string reason = resp.reason.empty() ? "" : " " + resp.reason;
      return {"", kind_message("HTTPStatusError",
                               "HTTP " + std::to_string(resp.status) + reason + " for url " + url)};
    }
    return {decode_body(resp), ""};
  } catch (const http::TransportError& e) {
    return {"", kind_message(e.kind, e.what())};
  }
}

}  // namespace

ChannelAnswer _official_search(const std::string& query, int limit) {
  try {
    std::vector<Json> items = cloud::search_web(query, limit);
    if (items.empty()) return {{}, "官方检索未返回结果"};
    return {std::move(items), ""};
  } catch (const cloud::CloudError& e) {
    return {{}, std::string("官方代理 CloudError: ") + e.what()};
  } catch (const std::exception& e) {
    return {{}, std::string("官方代理 Error: ") + e.what()};
  }
}

ChannelAnswer _bing_search(const std::string& query, int limit) {
  auto [page, error] =
      fetch_page(bing_base() + "/search?q=" + percent_encode(query) + "&ensearch=0", SEARCH_HEADERS);
  if (!error.empty()) return {{}, error};
  // Parsing can throw a RegexError; it is turned into error text so the channel still answers in
  // the usual shape.
  try {
    std::vector<Json> items = parse_bing_page(page, limit);
    if (items.empty()) return {{}, "Bing 未解析到结果"};
    return {std::move(items), ""};
  } catch (const rx::RegexError& e) {
    return {{}, kind_message("RegexError", e.what())};
  }
}

ChannelAnswer _baidu_search(const std::string& query, int limit) {
  // The shared headers are constant, so the Referer goes into a copy that this request then owns.
  http::Headers headers = SEARCH_HEADERS;
  headers.emplace_back("Referer", baidu_base() + "/");
  auto [page, error] =
      fetch_page(baidu_base() + "/s?wd=" + percent_encode(query) + "&ie=utf-8", std::move(headers));
  if (!error.empty()) return {{}, error};
  try {
    std::vector<Json> items = parse_baidu_page(page, limit);
    if (items.empty()) return {{}, "百度未解析到结果"};
    return {std::move(items), ""};
  } catch (const rx::RegexError& e) {
    return {{}, kind_message("RegexError", e.what())};
  }
}

}  // namespace qiva::tools
