// The model client's shared vocabulary: error kinds, the result record of a
// chat call and the callback types. Callers of the client and of the stream
// registry include this through client.h.
#pragma once
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/json.h"

namespace qiva::llm {

// A model call failed. what() is the text callers show; `status` is the HTTP
// status that caused it, or 0 (transport failure, an error inside the stream,
// missing configuration).
class LLMError : public std::runtime_error {
 public:
  explicit LLMError(const std::string& message, int status = 0)
      : std::runtime_error(message), status(status) {}
  int status;
};

// The user stopped the run: never retried, never a reason to fall back to
// another model. Its message is always "已取消".
class LLMCancelled : public LLMError {
 public:
  LLMCancelled() : LLMError("已取消", 0) {}
};

struct ToolCall {
  std::string id;    // may be empty
  std::string name;
  Json arguments = Json::object();  // an object; {"_raw": text} when the text was not JSON
};

// Result of one chat call.
struct ChatResult {
  std::string content;               // all answer pieces joined
  std::vector<ToolCall> tool_calls;  // in index order
  std::string finish_reason;         // the last non-empty one; "" when none came
  std::string reasoning;             // all reasoning pieces joined
  Json usage = Json::object();       // the last non-empty usage object, as sent
};

// {"content", "tool_calls": [{"id","name","arguments"}], "finish_reason",
// "reasoning", "usage"}: the record in JSON form.
Json to_json(const ChatResult& r);

using TextCallback = std::function<void(const std::string&)>;
using ResetCallback = std::function<void()>;
// Polled; true = stop now.
using CancelCheck = std::function<bool()>;

}  // namespace qiva::llm
