// Cuts a byte stream into lines as they arrive. Lines end at LF, CR or CRLF
// (a CRLF split across two pieces counts once); the bytes stay undecoded.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace qiva::llm {

class LineSplitter {
 public:
  // Appends the lines completed by `data` to `out`. Empty lines are left out
  // when `skip_empty` (the event stream's blank separators carry nothing).
  void feed(std::string_view data, std::vector<std::string>& out, bool skip_empty = true);
  // At the end of the body: the unfinished last line, if there is one.
  bool flush(std::string& line);
  // Bytes of the unfinished line held so far.
  size_t pending() const { return partial_.size(); }

 private:
  std::string partial_;
  bool after_cr_ = false;
};

}  // namespace qiva::llm
