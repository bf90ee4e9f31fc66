// Streamed chat answer decoding.
#include "llm/sse.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/text.h"
#include "llm/chunk_scan.h"

namespace qiva::llm {
namespace {

// A member that is present and not null.
const Json* member(const Json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return nullptr;
  return &*it;
}

// A non-empty string member, else nullptr.
const std::string* text_member(const Json& obj, const char* key) {
  const Json* m = member(obj, key);
  if (!m || !m->is_string()) return nullptr;
  // The returned pointer refers into obj, so it is valid only while that Json lives unchanged.
  const std::string& s = m->get_ref<const std::string&>();
  return s.empty() ? nullptr : &s;
}

// Plain ASCII (the usual case) is checked a word at a time.
bool valid_utf8_fast(std::string_view s) {
  const char* p = s.data();
  const char* end = p + s.size();
  while (end - p >= 8) {
    uint64_t w;
    // memcpy reads the word without needing p to be aligned.
    std::memcpy(&w, p, 8);
    // The mask picks the top bit of each of the eight bytes, which is set only outside ASCII.
    // Everything before p was ASCII, so the full check can start at p without cutting into a
    // sequence.
    if (w & 0x8080808080808080ull) return text::valid_utf8(std::string_view(p, static_cast<size_t>(end - p)));
    p += 8;
  }
  for (; p < end; ++p)
    if (static_cast<unsigned char>(*p) >= 0x80) return text::valid_utf8(std::string_view(p, static_cast<size_t>(end - p)));
  return true;
}

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && is_ascii_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_ascii_space(s.back())) s.remove_suffix(1);
  return s;
}

// Accepts both shapes of reasoning: plain text, or an object holding it under content, else text.
// reasoning_content is preferred unless it is missing or falsy.
std::string reasoning_of(const Json& delta) {
  const Json* v = member(delta, "reasoning_content");
  if (!v || !truthy(*v)) v = member(delta, "reasoning");
  if (!v) return "";
  if (v->is_object()) {
    const Json* inner = member(*v, "content");
    if (!inner || !truthy(*inner)) inner = member(*v, "text");
    v = inner;
  }
  if (!v || !v->is_string()) return "";
  return v->get<std::string>();
}

}  // namespace

std::string error_text(const Json& error) {
  if (error.is_string()) return error.get<std::string>();
  if (error.is_object()) {
    if (const std::string* msg = text_member(error, "message")) {
      // A word names the failure better than a number: string code, type, numeric code.
      if (const std::string* code = text_member(error, "code")) return *msg + " (" + *code + ")";
      if (const std::string* type = text_member(error, "type")) return *msg + " (" + *type + ")";
      if (const Json* code = member(error, "code"); code && code->is_number()) return *msg + " (" + code->dump() + ")";
      return *msg;
    }
  }
  return dump_json(error);
}

Json parse_arguments(const std::string& text) {
  if (text::trim(text).empty()) return Json::object();
  // With exceptions turned off a syntax error yields a discarded value, so a valid "[1]" and a
  // broken "{" both end in the _raw form.
  Json parsed = Json::parse(text, nullptr, false);
  if (!parsed.is_discarded() && parsed.is_object()) return parsed;
  return Json{{"_raw", text}};
}

StreamParser::StreamParser(TextCallback on_delta, TextCallback on_reasoning)
    : on_delta_(std::move(on_delta)), on_reasoning_(std::move(on_reasoning)) {}

bool StreamParser::feed(std::string_view raw) {
  if (raw.empty()) return true;
  std::string fixed;
  if (!valid_utf8_fast(raw)) {
    // fixed owns the repaired bytes that raw views from here on, so it has to live as long as raw
    // is used.
    fixed = text::sanitize_utf8(raw);
    raw = fixed;
  }
  bool error_field = false;
  if (raw.compare(0, 5, "data:") == 0) {
    raw.remove_prefix(5);
  } else if (raw.compare(0, 6, "error:") == 0) {
    // A non-standard SSE field some servers use for a failure instead of a
    // data line; treating it as nothing would report an empty success.
    raw.remove_prefix(6);
    error_field = true;
  } else {
    return true;  // event names, ids, ":" comments
  }
  std::string_view body = trim_ascii(raw);
  std::string trimmed;
  // text::trim runs only when an edge byte lies outside ASCII; other lines stay a view and cost no
  // copy.
  if (!body.empty() && (static_cast<unsigned char>(body.front()) >= 0x80 ||
                        static_cast<unsigned char>(body.back()) >= 0x80)) {
    trimmed = text::trim(body);
    body = trimmed;
  }
  if (!error_field && body == "[DONE]") return false;
  if (error_field) {
    Json obj = Json::parse(body.begin(), body.end(), nullptr, false);
    if (obj.is_discarded()) {
      // Failure text that is not JSON is itself the message; an empty error line is ignored.
      if (!body.empty()) throw LLMError(std::string(body), 0);
      return true;
    }
    // Unwraps {"error": {...}} so that error_text sees the inner object with its message.
    if (const Json* inner = member(obj, "error"); inner && truthy(*inner)) obj = *inner;
    if (truthy(obj)) throw LLMError(error_text(obj), 0);
    return true;
  }
  ChunkView view;
  if (!scan_chunk(body, view)) return true;  // not JSON: skipped
  take_chunk(view);
  return true;
}

// The order of the checks matters: an error ends the chunk at once, usage is taken before the
// choice test so a chunk without choices still delivers it, and the finish reason before the delta
// test so a chunk without a delta object can still set it.
void StreamParser::take_chunk(const ChunkView& v) {
  if (span_truthy(v.error)) {
    Json err = span_is_string(v.error) ? Json(span_string(v.error)) : Json::parse(v.error, nullptr, false);
    throw LLMError(error_text(err), 0);
  }
  if (!v.usage.empty() && v.usage.front() == '{' && span_truthy(v.usage)) usage_text_.assign(v.usage);
  if (!v.has_choice) return;
  if (span_is_string(v.finish_reason) && span_truthy(v.finish_reason)) finish_ = span_string(v.finish_reason);
  if (v.delta.empty() || v.delta.front() != '{') return;
  if (span_is_string(v.content) && span_truthy(v.content)) {
    std::string piece = span_string(v.content);
    content_ += piece;
    if (on_delta_) on_delta_(piece);
  }
  std::string_view rv = span_truthy(v.reasoning_content) ? v.reasoning_content : v.reasoning;
  std::string thought;
  if (span_is_string(rv)) {
    thought = span_string(rv);
  } else if (!rv.empty() && rv.front() == '{') {
    // Wrapped back into a delta so that reasoning_of can apply its content-then-text rule to the
    // object.
    Json delta = {{"reasoning", Json::parse(rv, nullptr, false)}};
    thought = reasoning_of(delta);
  }
  if (!thought.empty()) {
    reasoning_ += thought;
    if (on_reasoning_) on_reasoning_(thought);
  }
  if (!v.tool_calls.empty() && v.tool_calls.front() == '[') {
    Json calls = Json::parse(v.tool_calls, nullptr, false);
    if (calls.is_array())
      for (const Json& frag : calls)
        if (frag.is_object()) take_tool_fragment(frag);
  }
}

void StreamParser::take_tool_fragment(const Json& frag) {
  int index = 0;
  if (const Json* ix = member(frag, "index"); ix && ix->is_number()) {
    double v = ix->get<double>();
    // The range test comes before the cast because converting a double that does not fit an int is
    // undefined. Negative values, NaN and values from 1e6 up become index 0; 2.7 becomes 2.
    index = v > 0 && v < 1e6 ? static_cast<int>(v) : 0;
  }
  const std::string* id = text_member(frag, "id");
  auto it = current_.find(index);
  // A different id on a slot that already has one starts a new call (some
  // providers number parallel calls all 0, or not at all).
  if (it == current_.end() || (id && !slots_[it->second].id.empty() && slots_[it->second].id != *id)) {
    // Index 0 with id "a", then index 0 with id "b" makes two slots, and a later fragment for
    // index 0 without an id goes to "b".
    slots_.push_back(Slot{index, "", "", ""});
    // A position is stored, not a pointer, since push_back may move the slots.
    it = current_.insert_or_assign(index, slots_.size() - 1).first;
  }
  Slot& slot = slots_[it->second];
  if (id) slot.id = *id;
  const Json* fn = member(frag, "function");
  if (!fn || !fn->is_object()) return;
  // A repeated name replaces the old one, while argument text is appended: {"x": and 1} join to
  // {"x":1}.
  if (const std::string* name = text_member(*fn, "name")) slot.name = *name;
  if (const Json* args = member(*fn, "arguments")) {
    if (args->is_string()) slot.arguments += args->get_ref<const std::string&>();
    else if (args->is_object()) slot.arguments += dump_json(*args);
  }
}

ChatResult StreamParser::result() const {
  ChatResult r;
  r.content = content_;
  r.reasoning = reasoning_;
  r.finish_reason = finish_;
  if (!usage_text_.empty()) r.usage = Json::parse(usage_text_, nullptr, false);
  // Also catches a usage text that failed to parse, so callers can rely on an object.
  if (!r.usage.is_object()) r.usage = Json::object();
  std::vector<const Slot*> order;
  for (const Slot& s : slots_) order.push_back(&s);
  // A stable sort keeps calls that share an index in their order of creation.
  std::stable_sort(order.begin(), order.end(), [](const Slot* a, const Slot* b) { return a->index < b->index; });
  for (const Slot* s : order) {
    // A slot that never got a name is dropped, since there is no function to call.
    if (s->name.empty()) continue;
    r.tool_calls.push_back(ToolCall{s->id, s->name, parse_arguments(s->arguments)});
  }
  return r;
}

Json to_json(const ChatResult& r) {
  Json calls = Json::array();
  for (const ToolCall& c : r.tool_calls) calls.push_back({{"id", c.id}, {"name", c.name}, {"arguments", c.arguments}});
  return Json{{"content", r.content}, {"tool_calls", calls}, {"finish_reason", r.finish_reason},
              {"reasoning", r.reasoning}, {"usage", r.usage}};
}

}  // namespace qiva::llm
