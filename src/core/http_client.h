// Plain HTTP requests (GET/POST with headers) over libcurl: time-outs,
// redirects, a body size cap, TLS always verified against the CA bundle named
// by SSL_CERT_FILE / CURL_CA_BUNDLE (else libcurl's own bundle).
//
// Thread safety: request() may be called from any thread at once.
#pragma once
#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace qiva::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method = "GET";  // GET or POST (any verb curl accepts)
  std::string url;
  Headers headers;
  std::string body;  // sent when non-empty or when method is POST
  // Seconds allowed for connecting and for each wait on the peer (a stall
  // longer than this ends the request).
  double timeout = 30;
  // Seconds for the whole exchange (0: no limit), so that a peer that
  // trickles bytes cannot hold the caller for ever.
  double total_timeout = 0;
  // Polled while the exchange runs; true ends it with kind "Cancelled".
  std::function<bool()> cancelled;
  bool follow_redirects = true;
  long max_redirects = 10;
  // Largest body accepted. Beyond it the request fails with "BodyTooLarge",
  // unless `truncate_body` is set: then the body read so far is returned.
  size_t max_body = 16u << 20;
  bool truncate_body = false;
};

struct Response {
  long status = 0;
  std::string reason;        // the status line's reason phrase ("Not Found")
  std::string content_type;  // the Content-Type header of the final answer
  std::string url;           // the final address after redirects
  Headers headers;           // of the final answer, names as sent
  std::string body;
  bool truncated = false;    // the body was cut at max_body
};

// A failure to get an answer at all. `kind` names the failure class
// ("ConnectError", "TimeoutError", "TLSError", "TooManyRedirects",
// "BodyTooLarge", "InvalidURL", "Cancelled", "TransportError"); what() is
// readable.
struct TransportError : std::runtime_error {
  TransportError(std::string kind, const std::string& message)
      : std::runtime_error(message), kind(std::move(kind)) {}
  std::string kind;
};

// Performs the request; an HTTP error status is a normal Response.
Response request(const Request& req);

// The charset parameter of a Content-Type value, lower-cased ("" if none).
std::string charset_of(const std::string& content_type);

}  // namespace qiva::http
