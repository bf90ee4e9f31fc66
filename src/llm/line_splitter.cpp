// Incremental line splitting for streamed bodies.
#include "llm/line_splitter.h"

#include <cstring>

namespace qiva::llm {

void LineSplitter::feed(std::string_view data, std::vector<std::string>& out, bool skip_empty) {
  const char* p = data.data();
  const char* end = p + data.size();
  // The CR that ended the last piece already closed its line, so this LF belongs to it: "a\r" then
  // "\nb" yields "a" and holds "b".
  if (p < end && after_cr_ && *p == '\n') ++p;
  after_cr_ = false;
  while (p < end) {
    // The next CR or LF, whichever comes first.
    const char* lf = static_cast<const char*>(std::memchr(p, '\n', end - p));
    const char* stop = lf ? lf : end;
    // Searching only up to the LF makes a CR found here the earlier of the two.
    const char* cr = static_cast<const char*>(std::memchr(p, '\r', stop - p));
    const char* eol = cr ? cr : lf;
    if (!eol) {
      partial_.append(p, end);
      return;
    }
    if (partial_.empty()) {
      if (!(skip_empty && eol == p)) out.emplace_back(p, eol);
    } else {
      partial_.append(p, eol);
      out.push_back(std::move(partial_));
      // A moved-from string has no guaranteed content, and the next line needs partial_ to be
      // empty.
      partial_.clear();
    }
    p = eol + 1;
    if (*eol == '\r') {
      if (p < end) {
        if (*p == '\n') ++p;
      } else {
        after_cr_ = true;
      }
    }
  }
}

bool LineSplitter::flush(std::string& line) {
  after_cr_ = false;
  if (partial_.empty()) return false;
  line = std::move(partial_);
  partial_.clear();
  return true;
}

}  // namespace qiva::llm
