// A fast reader for the JSON of one streamed chunk: it checks that the whole
// text is valid JSON and finds the few members the decoder needs, without
// building a document (a long answer is hundreds of thousands of chunks).
//
// Spans point into the scanned text and hold a member's raw JSON value.
#pragma once
#include <string>
#include <string_view>

namespace qiva::llm {

struct ChunkView {
  std::string_view error;   // top-level `error` ("" when absent)
  std::string_view usage;   // top-level `usage`
  bool has_choice = false;  // `choices` is an array whose first element is an object
  // Members of choices[0] and of its `delta`.
  std::string_view finish_reason, delta;
  std::string_view content, reasoning_content, reasoning, tool_calls;
};

// False when `text` is not one valid JSON value; true with `out` filled
// when it is (an object or not: a non-object leaves `out` empty).
bool scan_chunk(std::string_view text, ChunkView& out);

// Raw JSON value helpers for the spans above.
bool span_is_null(std::string_view v);  // absent or null
bool span_truthy(std::string_view v);   // not null/false/0/""/[]/{}
bool span_is_string(std::string_view v);
// Decodes a string span (quotes included). Valid spans always decode.
std::string span_string(std::string_view v);

}  // namespace qiva::llm
