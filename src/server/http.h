// Helpers shared by the route files: JSON bodies, typed query values and
// JSON answers. Only server/ includes this.
#pragma once
#include <httplib.h>

#include <stdexcept>
#include <string>

#include "core/errors.h"
#include "core/json.h"

namespace qiva::server {

// A query value that does not parse as its type: answered with 422.
struct QueryError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// A request body that is not JSON: answered with 500.
struct BodyError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The body as a JSON object; an empty body is {}; a body that is not JSON
// throws BodyError; a JSON value that is not an object is returned as is.
Json body_json(const httplib::Request& req);
// Field of a body object, or `fallback` when absent or null.
Json field(const Json& body, const std::string& key, const Json& fallback);
std::string str_field(const Json& body, const std::string& key, const std::string& fallback = "");

std::string query_str(const httplib::Request& req, const std::string& key, const std::string& fallback = "");
long long query_int(const httplib::Request& req, const std::string& key, long long fallback);
bool query_bool(const httplib::Request& req, const std::string& key, bool fallback);
// Throws QueryError when a required parameter is absent.
std::string query_required(const httplib::Request& req, const std::string& key);

// Sends a body with its length. Bodies go out uncompressed: the HTTP layer
// would otherwise compress them on every request at its slowest setting,
// which costs far more than the bytes it saves on loopback.
void send_body(httplib::Response& res, std::string body, const std::string& content_type, int status = 200);
void send_json(httplib::Response& res, const Json& body, int status = 200);
// {"ok": false, "error": message}
void send_error(httplib::Response& res, const std::string& message);

// The body when it is a JSON object, else {} (a body that is not JSON
// throws BodyError).
Json object_body(const httplib::Request& req);

// Sends what `fn` returns, or {"ok": false, "error": text} for a Refusal.
template <typename Fn>
void answer(httplib::Response& res, Fn&& fn) {
  try {
    send_json(res, fn());
  } catch (const Refusal& r) {
    send_error(res, r.what());
  }
}

// A path parameter of a route registered with a regular expression.
std::string path_param(const httplib::Request& req, size_t index = 1);

}  // namespace qiva::server
