/*
 * Moves text between disk and memory through POSIX file descriptors. Reading collects all bytes
 * first and decodes them afterwards, so a decoder sees the complete file and not single blocks;
 * writing converts nothing. Failed system calls surface as std::system_error, while bytes that no
 * strict decoder accepts end in a replacing one. Line splitting expects text that is already UTF-8
 * and returns views, so the text must outlive them.
 */
#include "tools/text_file.h"

#include <fcntl.h>
#include <iconv.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/text.h"

namespace qiva::tools {
namespace fs = std::filesystem;

// Takes the error number as an argument because a close() between the failing call and the throw
// may overwrite errno.
[[noreturn]] static void fail_errno(const char* op, const fs::path& p, int err) {
  throw std::system_error(err, std::generic_category(), std::string(op) + "(" + p.string() + ")");
}

// Converts `in` from `charset` to UTF-8; false on any invalid or incomplete
// sequence (no substitution, nothing skipped).
static bool iconv_strict(const char* charset, std::string_view in, std::string& out) {
  iconv_t cd = iconv_open("UTF-8", charset);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  out.clear();
  // Only a first guess: E2BIG doubles the buffer below, and iconv resumes where it stopped because
  // src and src_left have moved past the converted input.
  out.resize(in.size() * 2 + 16);
  char* src = const_cast<char*>(in.data());
  size_t src_left = in.size();
  size_t used = 0;
  bool good = true;
  while (src_left > 0) {
    // Rebuilt from the offset on each pass, since a resize may have moved the buffer.
    char* dst = out.data() + used;
    size_t dst_left = out.size() - used;
    size_t r = iconv(cd, &src, &src_left, &dst, &dst_left);
    used = out.size() - dst_left;
    if (r != static_cast<size_t>(-1)) {
      // glibc counts irreversible conversions; a strict decode refuses them.
      if (r > 0) good = false;
      break;
    }
    if (errno == E2BIG) {
      out.resize(out.size() * 2);
      continue;
    }
    good = false;  // EILSEQ or EINVAL (truncated sequence at the end)
    break;
  }
  iconv_close(cd);
  if (!good) return false;
  out.resize(used);
  return true;
}

std::string decode_text(std::string_view b) {
  if (b.size() >= 3 && b.substr(0, 3) == "\xEF\xBB\xBF") return text::sanitize_utf8(b.substr(3));
  std::string out;
  if (b.size() >= 2 && (b.substr(0, 2) == "\xFE\xFF" || b.substr(0, 2) == "\xFF\xFE")) {
    const char* order = b[0] == '\xFE' ? "UTF-16BE" : "UTF-16LE";
    // The mark binds only if the rest converts. With an odd number of bytes, for example, the last
    // UTF-16 unit is incomplete, and the bytes go on to the checks below with the mark included.
    if (iconv_strict(order, b.substr(2), out)) return out;
  }
  if (text::valid_utf8(b)) return std::string(b);
  // The order matters: many byte pairs are valid in more than one of these encodings, and the
  // first that converts everything wins.
  for (const char* charset : {"GB18030", "BIG5", "SHIFT_JIS"})
    if (iconv_strict(charset, b, out)) return out;
  return text::sanitize_utf8(b);
}

std::string read_bytes(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail_errno("read", path, errno);
  std::string data;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      fail_errno("read", path, e);
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return data;
}

std::string read_text_smart(const fs::path& path) { return decode_text(read_bytes(path)); }

void write_text_utf8(const fs::path& path, std::string_view content) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) fail_errno("write", path, errno);
  const char* p = content.data();
  size_t left = content.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      fail_errno("write", path, e);
    }
    // write() may take fewer bytes than asked, so the next round continues after those it took.
    p += n;
    left -= static_cast<size_t>(n);
  }
  // Some file systems report a delayed write error only here.
  if (::close(fd) != 0) fail_errno("write", path, errno);
}

std::vector<std::string_view> split_lines(std::string_view t) {
  std::vector<std::string_view> lines;
  size_t start = 0, i = 0;
  while (i < t.size()) {
    unsigned char c = static_cast<unsigned char>(t[i]);
    size_t brk = 0;  // length of the break at i
    if (c == '\n' || c == 0x0B || c == 0x0C || c == 0x1C || c == 0x1D || c == 0x1E) {
      brk = 1;
    } else if (c == '\r') {
      // CR LF is one break: "a\r\nb" gives "a" and "b" with no empty line between them.
      brk = (i + 1 < t.size() && t[i + 1] == '\n') ? 2 : 1;
    } else if (c == 0xC2 && i + 1 < t.size() && static_cast<unsigned char>(t[i + 1]) == 0x85) {
      brk = 2;
    } else if (c == 0xE2 && i + 2 < t.size() && static_cast<unsigned char>(t[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(t[i + 2]) == 0xA8 || static_cast<unsigned char>(t[i + 2]) == 0xA9)) {
      brk = 3;
    }
    if (brk) {
      lines.push_back(t.substr(start, i - start));
      i += brk;
      start = i;
    } else {
      ++i;
    }
  }
  // "a\nb" adds "b" here; after "a\n" start equals the size, so nothing is added, and an empty
  // text gives no lines.
  if (start < t.size()) lines.push_back(t.substr(start));
  return lines;
}

}  // namespace qiva::tools
