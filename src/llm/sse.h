// Folds the lines of one streamed chat answer (server-sent events) into a
// ChatResult: answer and reasoning pieces, tool-call fragments merged into
// calls, the finish reason and the usage. No I/O: the transport hands lines.
//
// Thread safety: one parser per attempt, used by one thread.
#pragma once
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "llm/chunk_scan.h"
#include "llm/types.h"

namespace qiva::llm {

class StreamParser {
 public:
  StreamParser(TextCallback on_delta = {}, TextCallback on_reasoning = {});

  // One raw line (undecoded bytes). Returns false at "[DONE]": stop reading.
  // Throws LLMError (status 0) for an error object inside the stream.
  bool feed(std::string_view line);

  // The record so far, tool calls in index order.
  ChatResult result() const;

 private:
  struct Slot {
    int index = 0;
    std::string id, name, arguments;
  };
  void take_chunk(const ChunkView& view);
  void take_tool_fragment(const Json& frag);

  TextCallback on_delta_, on_reasoning_;
  std::string content_, reasoning_, finish_;
  std::string usage_text_;  // the last non-empty usage, parsed on demand
  std::vector<Slot> slots_;           // in order of creation
  std::map<int, size_t> current_;     // index → the slot now receiving its fragments
};

// The text form of an `error` member: a string as is; an object by its
// `message`, with its string `code`, else `type`,
// else numeric `code` in brackets; anything else as JSON.
std::string error_text(const Json& error);

// Turns argument text into the call's arguments: blank → {}, a JSON object
// → itself, anything else → {"_raw": text as received}.
Json parse_arguments(const std::string& text);

}  // namespace qiva::llm
