/*
 * Runs one blocking HTTP exchange per call on a new libcurl easy handle, so calls share only the
 * one-time library set-up. request() turns the Request into handle options, then
 * curl_easy_perform() feeds header lines to on_header and body bytes to on_body, which fill the
 * Response in place. The body and progress callbacks stop a transfer through their return value,
 * and request() afterwards turns the curl code into a TransportError or accepts a cut body.
 */
#include "core/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace qiva::http {
namespace {

// Threads that make their first request at the same moment wait in call_once until the set-up has
// finished.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string ca_bundle() {
  for (const char* name : {"SSL_CERT_FILE", "CURL_CA_BUNDLE"}) {
    const char* v = std::getenv(name);
    if (v && *v) return v;
  }
  return "";
}

// User pointer of on_body and on_progress. It only borrows the request and response, which outlive
// curl_easy_perform(). over_limit tells request() that a write error came from the size cap.
struct Transfer {
  const Request* req;
  Response* resp;
  bool over_limit = false;
};

// Returning fewer bytes than were offered makes libcurl stop with CURLE_WRITE_ERROR. With max_body
// 10 and 8 bytes stored, a chunk of 5 finds room 2: two bytes are kept, over_limit is set and the
// transfer ends, while a chunk of exactly 2 is accepted. The min() keeps the unsigned subtraction
// from wrapping.
size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  size_t room = t->req->max_body - std::min(t->req->max_body, t->resp->body.size());
  if (len > room) {
    t->resp->body.append(data, room);
    t->over_limit = true;
    return 0;  // aborts the transfer
  }
  t->resp->body.append(data, len);
  return len;
}

// A non-zero result makes curl_easy_perform() return CURLE_ABORTED_BY_CALLBACK, which kind_of()
// reports as Cancelled. The predicate runs on the thread that called request().
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  return t->req->cancelled && t->req->cancelled() ? 1 : 0;
}

std::string trim(std::string s) {
  auto sp = [](unsigned char c) { return std::isspace(c) != 0; };
  while (!s.empty() && sp(s.back())) s.pop_back();
  size_t i = 0;
  while (i < s.size() && sp(s[i])) ++i;
  return s.substr(i);
}

// Header lines of every answer in a redirect chain arrive here; a status
// line starts the record of a new answer.
size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* resp = static_cast<Response*>(user);
  std::string line(data, size * n);
  if (line.rfind("HTTP/", 0) == 0) {
    resp->headers.clear();
    resp->reason.clear();
    resp->content_type.clear();
    // "HTTP/1.1 404 Not Found"
    size_t a = line.find(' ');
    size_t b = a == std::string::npos ? a : line.find(' ', a + 1);
    if (b != std::string::npos) resp->reason = trim(line.substr(b + 1));
    return size * n;
  }
  // Splits at the first colon only, so a Location address keeps its own colons. The blank line
  // that ends the headers has none and is skipped; repeated headers stay separate entries.
  size_t colon = line.find(':');
  if (colon != std::string::npos) {
    std::string name = trim(line.substr(0, colon));
    std::string value = trim(line.substr(colon + 1));
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower == "content-type") resp->content_type = value;
    resp->headers.emplace_back(std::move(name), std::move(value));
  }
  return size * n;
}

// Callers tell failures apart by these strings, so they must stay in step with the list at
// TransportError. A code without its own case, such as CURLE_GOT_NOTHING, falls to the default.
std::string kind_of(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
      return "ConnectError";
    case CURLE_OPERATION_TIMEDOUT:
      return "TimeoutError";
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
      return "TLSError";
    case CURLE_TOO_MANY_REDIRECTS:
      return "TooManyRedirects";
    case CURLE_ABORTED_BY_CALLBACK:
      return "Cancelled";
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return "InvalidURL";
    default:
      return "TransportError";
  }
}

// Reason phrases for answers whose status line has none (HTTP/2).
std::string standard_reason(long status) {
  switch (status) {
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 410: return "Gone";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "";
  }
}

}  // namespace

Response request(const Request& req) {
  global_init();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> h(curl_easy_init(), curl_easy_cleanup);
  if (!h) throw TransportError("TransportError", "curl_easy_init(): failed");
  CURL* c = h.get();
  Response resp;
  Transfer t{&req, &resp};
  char errbuf[CURL_ERROR_SIZE] = {0};

  // The low-speed time counts whole seconds and 0 would switch the stall check off, so a timeout
  // of 0.5 becomes 1 and 2.3 becomes 3. The connect limit keeps its milliseconds: 2300.
  long secs = std::max(1L, static_cast<long>(std::ceil(req.timeout)));
  curl_easy_setopt(c, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, req.follow_redirects ? 1L : 0L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, req.max_redirects);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(req.timeout * 1000));
  // A stall (under one byte a second) as long as the time limit ends it.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, secs);
  if (req.total_timeout > 0)
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(req.total_timeout * 1000));
  if (req.cancelled) {
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  }
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  std::string ca = ca_bundle();
  if (!ca.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, ca.c_str());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &resp);

  if (req.method == "POST") {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    // libcurl keeps this pointer without copying, so the body must stay unchanged until
    // curl_easy_perform() returns. The explicit size lets it contain zero bytes.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, req.body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
  } else if (req.method != "GET") {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    if (!req.body.empty()) {
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, req.body.data());
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    }
  }

  curl_slist* list = nullptr;
  for (const auto& [k, v] : req.headers) list = curl_slist_append(list, (k + ": " + v).c_str());
  // libcurl would otherwise add "Expect: 100-continue" to larger POSTs.
  list = curl_slist_append(list, "Expect:");
  // libcurl does not copy the list either, so it is freed only on leaving the function, by return
  // or by throw.
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> guard(list, curl_slist_free_all);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);

  CURLcode rc = curl_easy_perform(c);
  // CURLE_WRITE_ERROR can have other causes, so over_limit must confirm the cap. A truncated body
  // then takes the normal path and still gets its status, reason and address.
  if (rc == CURLE_WRITE_ERROR && t.over_limit) {
    if (!req.truncate_body)
      throw TransportError("BodyTooLarge", "response body larger than " +
                                               std::to_string(req.max_body) + " bytes: " + req.url);
    resp.truncated = true;
  } else if (rc != CURLE_OK) {
    std::string msg = errbuf[0] ? errbuf : curl_easy_strerror(rc);
    throw TransportError(kind_of(rc), msg);
  }
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &resp.status);
  if (resp.reason.empty()) resp.reason = standard_reason(resp.status);
  // eff points into memory of the handle, so it is copied to resp.url before the handle is freed.
  char* eff = nullptr;
  curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &eff);
  resp.url = eff ? eff : req.url;
  return resp;
}

// For text/html; Charset="GBK"; x=1 the value is lower-cased, cut after charset= and at the next
// semicolon, then stripped of its quotes, which gives gbk.
std::string charset_of(const std::string& content_type) {
  std::string lower = content_type;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
  size_t p = lower.find("charset=");
  if (p == std::string::npos) return "";
  std::string v = lower.substr(p + 8);
  size_t end = v.find(';');
  if (end != std::string::npos) v = v.substr(0, end);
  v = trim(v);
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'')) v = v.substr(1, v.size() - 2);
  return trim(v);
}

}  // namespace qiva::http
