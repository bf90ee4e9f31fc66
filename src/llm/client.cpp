// The chat-completions client: request body, sending, one attempt, retries.
#include "llm/client.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "core/log.h"
#include "core/text.h"
#include "llm/ca_bundle.h"
#include "llm/http_stream.h"
#include "llm/sse.h"
#include "llm/stream_registry.h"
#include "llm/tuning.h"

namespace qiva::llm {

// Turns a message list into one streamed model answer. chat() loops over _chat_once(), which
// builds the JSON with _body(), has _post() open the stream, feeds the lines to a StreamParser and
// returns its result. Failures travel as LLMError, whose status decides in chat() whether another
// attempt follows; a stop travels as LLMCancelled and ends the loop. The methods are const, so
// counters and flags live in locals of each call, and the stream registry is the link through
// which a run can be stopped from elsewhere.
const std::vector<std::string> REASONING_TIERS = {"minimal", "low", "medium", "high", "max"};

namespace {
constexpr size_t ERROR_BODY_CHARS = 800;
// Counts the first try too, so 3 means two retries; the text of RETRY_FAILED names that 2 and has
// to change with it.
constexpr int MAX_ATTEMPTS = 3;
constexpr const char* RETRY_FAILED = "网络连接中断，已自动重试 2 次仍失败：";

auto logger() { return log::get("qiva.llm"); }

// Status 0 is what _post() gives a transport failure, so a refused or dropped connection is
// retried like a 503, while 401 or 404 ends the call at once.
bool transient_status(int status) {
  switch (status) {
    case 0: case 408: case 409: case 425: case 429: case 500: case 502: case 503: case 504:
      return true;
    default:
      return false;
  }
}

std::string strip_trailing_slashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

std::string normalise_tier(const std::string& t) { return text::lower(text::trim(t)); }

std::string failure_kind(const std::exception& e) {
  if (dynamic_cast<const StreamReadError*>(&e)) return "StreamReadError";
  if (dynamic_cast<const Json::exception*>(&e)) return "JSONError";
  return "Error";
}
}  // namespace

LLMClient::LLMClient(std::string name_, std::string base_url_, std::string api_key_, std::string model_,
                     std::string model_id_, long long context_window_, std::string reasoning_effort_,
                     bool supports_vision_, std::vector<std::string> reasoning_efforts_)
    : name(std::move(name_)),
      base_url(strip_trailing_slashes(std::move(base_url_))),
      api_key(std::move(api_key_)),
      model(std::move(model_)),
      model_id(std::move(model_id_)),
      context_window(context_window_),
      reasoning_effort(normalise_tier(reasoning_effort_)),
      supports_vision(supports_vision_),
      reasoning_efforts(std::move(reasoning_efforts_)) {
  // These run after the initialiser list and read the member `model`, because the parameter model_
  // has been moved from by then.
  if (name.empty()) name = model;
  if (model_id.empty()) model_id = model;
}

std::string LLMClient::endpoint() const {
  if (base_url.empty()) throw LLMError("未配置 base_url", 0);
  if (text::ends_with(base_url, "/chat/completions")) return base_url;
  if (text::ends_with(base_url, "/v1")) return base_url + "/chat/completions";
  return base_url + "/v1/chat/completions";
}

bool LLMClient::is_official() const {
  if (text::starts_with(model_id, "official-")) return true;
  if (base_url.find("/qiva/api/llm") != std::string::npos) return true;
  std::string gateway = strip_trailing_slashes(QIVA_OFFICIAL_BASE_URL);
  // An empty prefix would match every URL, hence the check on `gateway` first.
  return !gateway.empty() && text::starts_with(base_url, gateway);
}

std::map<std::string, std::string> LLMClient::_headers() const {
  // 401 is not a transient status, so chat() passes this on without a retry.
  if (api_key.empty()) {
    if (is_official())
      throw LLMError("官方账号未登录或登录已失效：请点击右上角「官方账号」重新登录后使用官方内置模型", 401);
    throw LLMError("模型缺少 API Key，请在设置中补全", 401);
  }
  return {{"Authorization", "Bearer " + api_key},
          {"Content-Type", "application/json"},
          {"Accept", "text/event-stream"}};
}

// The tier must be in REASONING_TIERS and, if the model lists accepted tiers, in that list too.
// With "high" and a list of " Low" and "Medium" the list normalises to "low" and "medium", so the
// payload stays untouched. Blank entries are dropped, so a list holding nothing else accepts every
// known tier.
bool LLMClient::_apply_reasoning(Json& payload) const {
  const std::string& tier = reasoning_effort;
  if (std::find(REASONING_TIERS.begin(), REASONING_TIERS.end(), tier) == REASONING_TIERS.end()) return false;
  std::vector<std::string> accepted;
  for (const std::string& t : reasoning_efforts)
    if (std::string n = normalise_tier(t); !n.empty()) accepted.push_back(n);
  if (!accepted.empty() && std::find(accepted.begin(), accepted.end(), tier) == accepted.end()) return false;
  payload["reasoning_effort"] = tier;
  return true;
}

Json LLMClient::_body(const Json& messages, const Json& tools, double temperature, int max_tokens) const {
  Json body = Json::object();
  body["model"] = model;
  body["messages"] = messages;
  body["stream"] = true;
  body["temperature"] = temperature;
  body["max_tokens"] = max_tokens;
  // tool_choice goes out only together with a non-empty tools array.
  if (tools.is_array() && !tools.empty()) {
    body["tools"] = tools;
    body["tool_choice"] = "auto";
  }
  if (is_official()) body["stream_options"] = {{"include_usage", true}};
  _apply_reasoning(body);
  return body;
}

std::string LLMClient::_redact(const std::string& s) const {
  // Replacing an empty or very short key would hit ordinary text, so such a key leaves the string
  // unchanged.
  if (api_key.size() < 4) return s;
  return text::replace_all(s, api_key, "***");
}

std::shared_ptr<HttpStream> LLMClient::_post(const Json& payload, const CancelCheck& cancel) const {
  // Built before the URL, so a missing key is reported ahead of a missing base_url.
  auto headers = _headers();
  HttpStreamRequest req;
  req.url = endpoint();
  for (const auto& [k, v] : headers) req.headers.push_back(k + ": " + v);
  req.ca_bundle = ca_bundle_path();
  Tuning t = tuning();
  req.connect_timeout_s = t.connect_timeout_s;
  req.read_timeout_s = t.read_timeout_s;
  req.line_buffer = t.line_buffer;
  req.max_line_bytes = t.max_line_bytes;

  auto send = [&](std::string body) -> std::pair<std::shared_ptr<HttpStream>, int> {
    // Copies the shared request, since `send` may run twice with different bodies and open()
    // consumes its argument.
    HttpStreamRequest r = req;
    r.body = std::move(body);
    std::shared_ptr<HttpStream> resp;
    try {
      resp = HttpStream::open(std::move(r));
      return {resp, resp->wait_status(cancel, t.reader_poll)};
    } catch (const TransportFailure& e) {
      throw LLMError(_redact(std::string("连接模型失败：") + e.what()), 0);
    }
  };

  auto [resp, status] = send(dump_json(payload));
  // The first stream is closed, which joins its reader, before the second opens. The lighter body
  // is a local copy and nothing is remembered, so a later call starts with the tier again.
  if (status == 400 && payload.contains("reasoning_effort")) {
    resp->close();
    logger()->warn("模型不接受 reasoning_effort，已自动降级重试：{}", model);
    Json lighter = payload;
    lighter.erase("reasoning_effort");
    std::tie(resp, status) = send(dump_json(lighter));
  }
  if (status < 0) {
    resp->close();
    return nullptr;
  }
  return resp;
}

ChatResult LLMClient::_chat_once(const Json& messages, const Json& tools, const TextCallback& on_delta,
                                 const CancelCheck& cancel, double temperature, int max_tokens,
                                 const TextCallback& on_reasoning, const std::string& run_id) const {
  auto stopped = [&] { return (cancel && cancel()) || was_aborted(run_id); };
  auto resp = _post(_body(messages, tools, temperature, max_tokens), stopped);
  if (!resp) throw LLMCancelled();
  const double poll = tuning().reader_poll;
  // _post() has already seen the headers, so this returns the known status without waiting.
  int status = resp->wait_status(stopped, poll);
  if (status >= 400) {
    // Sanitised before the cut, as the stream keeps a limited number of bytes and may end inside a
    // UTF-8 character.
    std::string body = text::cut(text::sanitize_utf8(resp->error_body(stopped, poll)), ERROR_BODY_CHARS);
    resp->close();
    throw LLMError(_redact("模型返回 HTTP " + std::to_string(status) + "：" + body), status);
  }
  // Until this point an abort of the run is noticed only by polling `stopped`; the error path
  // above therefore has nothing to unregister.
  register_stream(run_id, resp);
  // Every path after registration has to run this once. The stream leaves the registry before it
  // is closed, and an exception from the caller's cancel check is swallowed so that close() is
  // still reached.
  auto finish = [&] {
    unregister_stream(run_id);
    bool hard = false;
    try {
      hard = stopped();
    } catch (...) {
    }
    if (hard) _shutdown_response(resp);
    resp->close();
  };
  StreamParser parser(on_delta, on_reasoning);
  try {
    _iter_stream_lines(*resp, cancel, run_id, [&](std::string_view line) { return parser.feed(line); });
  } catch (const LLMError& e) {
    finish();
    // A bare throw keeps the LLMCancelled type that chat() catches; other errors are rebuilt with
    // masked text and the same status.
    if (dynamic_cast<const LLMCancelled*>(&e)) throw;
    throw LLMError(_redact(e.what()), e.status);
  } catch (...) {
    finish();
    throw;
  }
  finish();
  return parser.result();
}

ChatResult LLMClient::chat(const Json& messages, const Json& tools, const TextCallback& on_delta,
                           const CancelCheck& cancel, double temperature, int max_tokens,
                           const TextCallback& on_reasoning, const ResetCallback& on_reset,
                           const std::string& run_id) const {
  int attempts = 0;
  bool shown = false;  // answer text went to on_delta since the last reset
  TextCallback tracked = [&](const std::string& piece) {
    if (!on_delta) return;
    // Set before the callback runs, so a callback that throws still counts as having shown text.
    shown = true;
    on_delta(piece);
  };
  auto stopped = [&] { return (cancel && cancel()) || was_aborted(run_id); };
  auto reset = [&] {
    if (shown && on_reset) on_reset();
    shown = false;
  };
  auto wait = [&] {
    using Clock = std::chrono::steady_clock;
    Tuning t = tuning();
    // `attempts` is already raised here: the first pause is 2 units and the second 3, each capped
    // at retry_wait_max.
    double secs = std::min(t.retry_wait_unit * (attempts + 1), t.retry_wait_max);
    auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(secs));
    auto step = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(t.retry_poll));
    while (true) {
      // Checked before the clock, so a stop is noticed even when the pause is zero, and again
      // after each sleep of at most retry_poll seconds.
      if (stopped()) throw LLMCancelled();
      Clock::duration left = until - Clock::now();
      if (left <= Clock::duration::zero()) return;
      std::this_thread::sleep_for(std::min(left, step));
    }
  };

  while (true) {
    ChatResult r;
    try {
      r = _chat_once(messages, tools, tracked, cancel, temperature, max_tokens, on_reasoning, run_id);
    } catch (const LLMCancelled&) {
      throw;
    } catch (const LLMError& e) {
      // A stop can break the read and surface as an ordinary error; it is reported as a cancel and
      // not retried.
      if (stopped()) throw LLMCancelled();
      if (!transient_status(e.status)) throw;
      if (++attempts >= MAX_ATTEMPTS) throw LLMError(std::string(RETRY_FAILED) + e.what(), e.status);
      logger()->warn("transient model error (attempt {}): {}", attempts, e.what());
      reset();
      wait();
      continue;
    } catch (const std::exception& e) {
      if (stopped()) throw LLMCancelled();
      // _chat_once() lets these exceptions through unmasked, so the key is removed here before
      // logging or rethrowing.
      std::string what = _redact(e.what());
      if (++attempts >= MAX_ATTEMPTS)
        throw LLMError(std::string(RETRY_FAILED) + failure_kind(e) + ": " + what, 0);
      logger()->warn("stream interrupted (attempt {}): {}", attempts, what);
      reset();
      wait();
      continue;
    }
    if (stopped()) throw LLMCancelled();
    // Text or tool calls without a finish_reason mean the stream broke off. This shares the
    // counter with the errors above; once two attempts are used up, the partial result is returned
    // instead of thrown. A wholly empty answer is not retried.
    bool incomplete = r.finish_reason.empty() && (!r.content.empty() || !r.tool_calls.empty());
    if (incomplete && attempts < MAX_ATTEMPTS - 1) {
      ++attempts;
      logger()->warn("stream ended unexpectedly, retrying ({})", attempts);
      reset();
      wait();
      continue;
    }
    return r;
  }
}

// Calls _chat_once() directly, so a failure reaches the caller after a single attempt and no
// pieces are streamed out.
std::string LLMClient::complete(const Json& messages, double temperature, int max_tokens,
                                const std::string& run_id, const CancelCheck& cancel) const {
  ChatResult r = _chat_once(messages, Json::array(), {}, cancel, temperature, max_tokens, {}, run_id);
  std::string answer = text::trim(r.content);
  if (!answer.empty()) return answer;
  return text::trim(r.reasoning);
}

}  // namespace qiva::llm
