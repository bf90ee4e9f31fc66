/*
 * Sends JSON requests to the account service and reads the account state kept on disk. _request
 * joins cloud_base() with a path and turns transport failures and error statuses into CloudError.
 * account_token builds on load_state and yields "" instead of an error, which _request takes as a
 * request without an Authorization header.
 */
#include "cloud/client.h"

#include <fstream>
#include <mutex>
#include <sstream>

#include "config/paths.h"
#include "core/http_client.h"
#include "platform/paths.h"
#include "platform/secrets.h"

#ifndef QIVA_CLOUD_DEFAULT_BASE
#define QIVA_CLOUD_DEFAULT_BASE "https://cloud.qiva.example/qiva/api"
#endif

namespace qiva::cloud {

namespace {
// Guards TEST_BASE; the normal base is a static that is not changed after its initialization.
std::mutex BASE_LOCK;
std::string TEST_BASE;

// Paths are appended with their own leading "/", so a base ending in one would double it.
std::string strip_slashes(std::string b) {
  while (!b.empty() && b.back() == '/') b.pop_back();
  return b;
}
}  // namespace

std::string cloud_base() {
  // The environment is read on the first call; later changes to the variable have no effect.
  static const std::string base = [] {
    std::string b = platform::env("QIVA_CLOUD_BASE");
    return strip_slashes(b.empty() ? QIVA_CLOUD_DEFAULT_BASE : b);
  }();
  std::lock_guard<std::mutex> lock(BASE_LOCK);
  return TEST_BASE.empty() ? base : TEST_BASE;
}

void set_cloud_base_for_tests(const std::string& base) {
  std::lock_guard<std::mutex> lock(BASE_LOCK);
  TEST_BASE = strip_slashes(base);
}

// Tries "detail", then "error.message", then a text with the status number. Values that are not
// strings are shown as JSON, and empty texts fall through to the next choice.
static std::string error_message(long status, const Json& answer) {
  if (answer.is_object()) {
    auto d = answer.find("detail");
    if (d != answer.end() && !d->is_null()) {
      std::string text = d->is_string() ? d->get<std::string>() : dump_json(*d);
      if (!text.empty()) return text;
    }
    auto e = answer.find("error");
    if (e != answer.end() && e->is_object()) {
      auto m = e->find("message");
      if (m != e->end() && !m->is_null()) {
        std::string text = m->is_string() ? m->get<std::string>() : dump_json(*m);
        if (!text.empty()) return text;
      }
    }
  }
  return "官方服务返回 HTTP " + std::to_string(status);
}

Json _request(const std::string& path, const std::string& method, const Json& body,
              const std::string& token, double timeout) {
  http::Request req;
  req.method = method;
  req.url = cloud_base() + path;
  req.timeout = timeout;
  req.headers.emplace_back("Content-Type", "application/json");
  if (!token.empty()) req.headers.emplace_back("Authorization", "Bearer " + token);
  if (!body.is_null()) req.body = dump_json(body);
  http::Response resp;
  try {
    resp = http::request(req);
  } catch (const http::TransportError& e) {
    throw CloudError("无法连接官方服务，请检查网络：" + e.kind);
  }
  // Parsed before the status check because an error body may carry the message. A body that is not
  // JSON becomes {}, so a 502 with an HTML page ends as the plain status text.
  Json answer = parse_json_or(resp.body, Json::object());
  if (resp.status >= 400) throw CloudError(error_message(resp.status, answer));
  return answer.is_object() ? answer : Json::object();
}

Json load_state() {
  try {
    // data_root() may throw while creating the folder, so it has to stay inside the try.
    std::ifstream in(config::data_root() / "account.json", std::ios::binary);
    if (!in) return Json::object();
    std::stringstream ss;
    ss << in.rdbuf();
    Json j = parse_json_or(ss.str(), Json::object());
    return j.is_object() ? j : Json::object();
  } catch (const std::exception&) {
    return Json::object();
  }
}

std::string account_token() {
  Json state = load_state();
  auto t = state.find("token");
  if (t == state.end() || !t->is_string()) return "";
  try {
    return platform::unprotect(t->get<std::string>());
  } catch (const std::exception&) {
    return "";
  }
}

}  // namespace qiva::cloud
