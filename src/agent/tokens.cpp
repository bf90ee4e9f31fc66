/*
 * Estimates token counts from character classes, without a tokenizer. message_tokens walks a
 * message's content and applies estimate_tokens to each text it finds, so the rounding and the
 * minimum of 1 apply per part.
 */
#include "agent/tokens.h"

#include <cfenv>
#include <cmath>

#include "core/text.h"

namespace qiva::agent {

// Covers the main ideograph block, kana and Hangul syllables; CJK punctuation and extension
// ideographs count as others.
static bool is_cjk(char32_t c) {
  return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3040 && c <= 0x30FF) || (c >= 0xAC00 && c <= 0xD7AF);
}

int estimate_tokens(const std::string& s) {
  if (s.empty()) return 0;
  long long cjk = 0, other = 0;
  // Decoded in place: this runs over every message of long histories.
  text::for_each_code_point(s, [&](char32_t c) { (is_cjk(c) ? cjk : other)++; });
  // Ten CJK and twenty other characters give 5.8 + 3.5 = 9.3, so 9.
  double v = static_cast<double>(cjk) * 0.58 + static_cast<double>(other) * 0.175;
  // nearbyint in the default rounding mode rounds an exact half to even.
  long long r = std::llrint(v);
  return static_cast<int>(r < 1 ? 1 : r);
}

// An image plus a 40-letter ASCII text gives 400 + 7 + 8 = 415; absent or null content gives 8.
int message_tokens(const Json& message) {
  const Json* content = message.is_object() && message.contains("content") ? &message["content"] : nullptr;
  int total = 0;
  if (content && content->is_array()) {
    for (const auto& part : *content) {
      if (!part.is_object()) continue;
      std::string type = part.value("type", "");
      if (type == "image_url" || type == "image") total += 400;
      else if (part.contains("text") && part["text"].is_string()) total += estimate_tokens(part["text"].get<std::string>());
    }
  } else if (content && content->is_string()) {
    total = estimate_tokens(content->get<std::string>());
  }
  return total + 8;
}

}  // namespace qiva::agent
