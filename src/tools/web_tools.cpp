// web_search (official proxy, then Bing, then Baidu) and web_fetch.
#include "tools/web_tools.h"

#include <set>

#include "core/http_client.h"
#include "core/text.h"
#include "tools/html_text.h"
#include "tools/registry.h"
#include "tools/search_channels.h"

namespace qiva::tools {

const char* const WEB_FETCH_UA = "Mozilla/5.0 Qiva/1.0";

// A missing or null argument reads as empty text and a non-string one as its JSON form, so a query
// given as the number 42 is searched as "42".
static std::string arg_text(const Json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || it->is_null()) return "";
  return it->is_string() ? it->get<std::string>() : dump_json(*it);
}

ToolResult web_search(const ToolContext& ctx, const Json& args) {
  const std::string query = text::trim(arg_text(args, "query"));
  if (query.empty()) return err("搜索词为空");
  // Asked before the first channel is contacted, so a refusal ends the call without a search.
  Verdict v = ctx.gate(GATE_NETWORK, "网页检索", query, Json{{"query", query}});
  if (!v.allowed) return err("网页检索被拒绝：" + v.reason_or_denied());

  std::string engine = "tavily";
  auto [items, official_error] = _official_search(query, SEARCH_LIMIT);
  std::string bing_error, baidu_error;
  // Each further channel runs only while there are no items. The engine name is set along with the
  // attempt, so on success it names the channel that delivered.
  if (items.empty()) {
    engine = "bing";
    std::tie(items, bing_error) = _bing_search(query, SEARCH_LIMIT);
  }
  if (items.empty()) {
    engine = "baidu";
    std::tie(items, baidu_error) = _baidu_search(query, SEARCH_LIMIT);
  }
  if (items.empty())
    return err("网页检索失败：官方代理（" + official_error + "）；Bing（" + bing_error + "）；百度（" +
               baidu_error + "）");

  std::vector<Json> kept;
  std::set<std::string> seen;
  for (auto& r : items) {
    std::string url = r.value("url", "");
    // Two results are duplicates when their URLs agree up to the fragment: "/a#x" and "/a" share
    // the key "/a". Without a "#", find() returns npos and substr keeps the whole URL. The first
    // of the duplicates stays, and results lacking a url share the empty key.
    std::string key = url.substr(0, url.find('#'));
    if (!seen.insert(key).second) continue;
    kept.push_back(std::move(r));
  }
  std::string out;
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i) out += "\n\n";
    // Numbered after the duplicates are gone, so the shown numbers have no gaps.
    out += std::to_string(i + 1) + ". " + kept[i].value("title", "") + "\n" + kept[i].value("snippet", "") + "\n" +
           kept[i].value("url", "");
  }
  return ok(out, Json{{"results", kept}, {"query", query}, {"engine", engine}});
}

ToolResult web_fetch(const ToolContext& ctx, const Json& args) {
  const std::string url = text::trim(arg_text(args, "url"));
  // Comes before the gate, so an unsupported scheme is turned down without a permission request.
  if (!text::starts_with(url, "http://") && !text::starts_with(url, "https://")) return err("仅支持 http/https URL");
  Verdict v = ctx.gate(GATE_NETWORK, "抓取网页", url, Json{{"url", url}});
  if (!v.allowed) return err("网页抓取被拒绝：" + v.reason_or_denied());

  http::Request req;
  req.url = url;
  req.headers = {{"User-Agent", WEB_FETCH_UA}};
  req.timeout = WEB_FETCH_TIMEOUT;
  req.total_timeout = WEB_FETCH_TOTAL_TIMEOUT;
  req.cancelled = ctx.cancelled;
  req.max_body = WEB_FETCH_MAX_BYTES;
  req.truncate_body = true;
  http::Response resp;
  try {
    resp = http::request(req);
  } catch (const http::TransportError& e) {
    return err("抓取失败：" + e.kind + ": " + e.what());
  }
  // HTTP error statuses arrive as normal responses, not as TransportError. A 404 with the reason
  // "Not Found" reads "HTTP 404 Not Found for url ..."; without a reason the extra blank is
  // dropped too.
  if (resp.status >= 400) {
    std::string reason = resp.reason.empty() ? "" : " " + resp.reason;
    return err("抓取失败：HTTP " + std::to_string(resp.status) + reason + " for url " + resp.url);
  }
  std::string page = html_page_text(decode_body(resp));
  return ok(page, Json{{"url", url}, {"status", resp.status}, {"chars", text::length(page)}});
}

void register_web_tools() {
  register_tool("web_search", web_search);
  register_tool("web_fetch", web_fetch);
  register_tool("ask_user", ask_user);
}

}  // namespace qiva::tools
