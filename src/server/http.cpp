/*
 * Reads typed values out of requests and writes JSON answers for the route handlers. Malformed
 * input leaves as an exception, QueryError for the query and BodyError for the body, whereas
 * absent values take the caller's fallback. The answers funnel through send_error, send_json and
 * send_body, so status and body are set in one place.
 */
#include "server/http.h"

#include "core/text.h"

namespace qiva::server {

Json body_json(const httplib::Request& req) {
  // A body of only whitespace counts as empty.
  if (text::trim(req.body).empty()) return Json::object();
  // With exceptions off, a syntax error yields a discarded value, which is turned into BodyError
  // here.
  Json j = Json::parse(req.body, nullptr, false);
  if (j.is_discarded()) throw BodyError("request body is not valid JSON");
  return j;
}

// An array or a bare string becomes {}, so later field lookups all take their fallbacks.
Json object_body(const httplib::Request& req) {
  Json b = body_json(req);
  return b.is_object() ? b : Json::object();
}

Json field(const Json& body, const std::string& key, const Json& fallback) {
  if (!body.is_object()) return fallback;
  auto it = body.find(key);
  if (it == body.end() || it->is_null()) return fallback;
  return *it;
}

// A value that is not a string comes back as its JSON text: 5 gives "5" and true gives "true".
// Null gives the fallback.
std::string str_field(const Json& body, const std::string& key, const std::string& fallback) {
  Json v = field(body, key, fallback);
  if (v.is_string()) return v.get<std::string>();
  return dump_json(v);
}

std::string query_str(const httplib::Request& req, const std::string& key, const std::string& fallback) {
  // A parameter that is present but empty gives "", not the fallback.
  return req.has_param(key) ? req.get_param_value(key) : fallback;
}

long long query_int(const httplib::Request& req, const std::string& key, long long fallback) {
  if (!req.has_param(key)) return fallback;
  std::string v = text::trim(req.get_param_value(key));
  size_t pos = 0;
  long long out = 0;
  // stoll throws both when there are no digits and when the number overflows; either becomes a
  // QueryError, as does an empty value.
  try {
    out = std::stoll(v, &pos, 10);
  } catch (...) {
    throw QueryError("query parameter '" + key + "' is not an integer");
  }
  // For "12abc" parsing stops at position 2 of 5, so trailing text is refused rather than ignored.
  if (pos != v.size()) throw QueryError("query parameter '" + key + "' is not an integer");
  return out;
}

bool query_bool(const httplib::Request& req, const std::string& key, bool fallback) {
  if (!req.has_param(key)) return fallback;
  std::string v = text::lower(text::trim(req.get_param_value(key)));
  for (const char* t : {"1", "true", "yes", "on", "t", "y"})
    if (v == t) return true;
  for (const char* f : {"0", "false", "no", "off", "f", "n"})
    if (v == f) return false;
  // An empty value matches neither list and ends here too.
  throw QueryError("query parameter '" + key + "' is not a boolean");
}

std::string query_required(const httplib::Request& req, const std::string& key) {
  if (!req.has_param(key)) throw QueryError("query parameter '" + key + "' is required");
  return req.get_param_value(key);
}

void send_body(httplib::Response& res, std::string body, const std::string& content_type, int status) {
  res.status = status;
  // httplib calls the provider after the handler has returned, so the lambda shares ownership of
  // the text.
  auto data = std::make_shared<std::string>(std::move(body));
  res.set_content_provider(data->size(), content_type,
                           [data](size_t offset, size_t length, httplib::DataSink& sink) {
                             sink.write(data->data() + offset, std::min(length, data->size() - offset));
                             return true;
                           });
}

void send_json(httplib::Response& res, const Json& body, int status) {
  send_body(res, dump_json(body), "application/json", status);
}

void send_error(httplib::Response& res, const std::string& message) {
  // The status stays 200; clients tell a failure by "ok".
  send_json(res, {{"ok", false}, {"error", message}});
}

// Index 0 is the whole matched path, so captures start at 1. An index out of range gives "".
std::string path_param(const httplib::Request& req, size_t index) {
  return index < req.matches.size() ? std::string(req.matches[index]) : std::string();
}

}  // namespace qiva::server
