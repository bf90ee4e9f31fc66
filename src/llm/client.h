// The chat-completions client: one model endpoint that speaks the
// OpenAI-compatible streaming protocol. It streams answer and reasoning
// pieces to callbacks, merges streamed tool calls, retries transient
// failures and stops at once when the caller's cancel check turns true or
// the run's stream is closed (stream_registry.h: close_run_streams).
//
//   qiva::llm::LLMClient c("My model", "https://host/v1", key, "model-x");
//   ChatResult r = c.chat(messages, tools, on_delta, cancel);
//
// Failures are LLMError (what() is the text to show, `status` the HTTP
// status or 0); a user's stop is LLMCancelled ("已取消"). The API key never
// appears in a log line or an error message.
//
// Thread safety: a client is a plain value holding no per-call state; any
// number of threads may call it at once. Callbacks run on the calling thread.
#pragma once
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/json.h"
#include "llm/types.h"

namespace qiva::llm {

class HttpStream;

// Reasoning tiers a request may carry as `reasoning_effort`.
extern const std::vector<std::string> REASONING_TIERS;  // minimal low medium high max

class LLMClient {
 public:
  LLMClient(std::string name, std::string base_url, std::string api_key, std::string model,
            std::string model_id = "", long long context_window = 0, std::string reasoning_effort = "",
            bool supports_vision = false, std::vector<std::string> reasoning_efforts = {});

  std::string name;              // display name; the model name when empty
  std::string base_url;          // trailing "/" removed
  std::string api_key;
  std::string model;
  std::string model_id;          // the stored record's id; `model` when empty
  long long context_window = 0;  // 0 = not stated
  std::string reasoning_effort;  // trimmed, lower-cased; "" = provider default
  bool supports_vision = false;
  std::vector<std::string> reasoning_efforts;  // accepted tiers; empty = any

  // The chat URL; LLMError "未配置 base_url" (status 0) without a base URL.
  std::string endpoint() const;
  // An official gateway model ("official-" id or the gateway's path).
  bool is_official() const;
  // Authorization, Content-Type, Accept; LLMError status 401 without a key.
  std::map<std::string, std::string> _headers() const;
  // Adds `reasoning_effort` when the tier applies; true when it did.
  bool _apply_reasoning(Json& payload) const;
  // Sends the body as a streamed POST and returns the open answer once its
  // status is known (nullptr when `cancel` turned true while waiting). After
  // a 400 to a body with `reasoning_effort` it sends once more without it.
  std::shared_ptr<HttpStream> _post(const Json& payload, const CancelCheck& cancel = {}) const;

  // A streamed call with up to three attempts. `messages` and `tools` are in
  // the protocol's form (`tools` an array, possibly empty). on_reset() is
  // called before a retry that follows visible answer text.
  ChatResult chat(const Json& messages, const Json& tools = Json::array(), const TextCallback& on_delta = {},
                  const CancelCheck& cancel = {}, double temperature = 0.4, int max_tokens = 4096,
                  const TextCallback& on_reasoning = {}, const ResetCallback& on_reset = {},
                  const std::string& run_id = "") const;
  // One attempt of chat.
  ChatResult _chat_once(const Json& messages, const Json& tools, const TextCallback& on_delta,
                        const CancelCheck& cancel, double temperature, int max_tokens,
                        const TextCallback& on_reasoning, const std::string& run_id) const;
  // One attempt without tools: the answer trimmed, else the reasoning trimmed.
  std::string complete(const Json& messages, double temperature = 0.2, int max_tokens = 2048,
                       const std::string& run_id = "", const CancelCheck& cancel = {}) const;

  // The request body of one attempt, members in the protocol's order.
  Json _body(const Json& messages, const Json& tools, double temperature, int max_tokens) const;

 private:
  // `text` with the API key masked.
  std::string _redact(const std::string& text) const;
};

}  // namespace qiva::llm
