/*
 * Copies, renames and moves files and folder trees so that an existing target is replaced only by
 * move_replace. The exclusive operations return false when the target name is taken and throw for
 * other failures, which lets a caller try another name. Tree copies build on the single-file copy,
 * and move_replace falls back to a tree copy when a plain rename can't cross file systems. Error
 * numbers are saved before any clean-up call, since that call may overwrite errno.
 */
#include "tools/file_ops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <system_error>

namespace qiva::tools {
namespace fs = std::filesystem;

[[noreturn]] static void fail_errno(const char* op, const fs::path& p, int err) {
  throw std::system_error(err, std::generic_category(), std::string(op) + "(" + p.string() + ")");
}

std::string local_stamp(double t) {
  time_t secs = static_cast<time_t>(t);
  struct tm tmv {};
  localtime_r(&secs, &tmv);
  char buf[32];
  strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tmv);
  return buf;
}

// Only the last suffix counts, so "a.tar.gz" with k = 2 becomes "a.tar (2).gz".
std::string numbered_name(const std::string& name, int k) {
  if (k <= 1) return name;
  fs::path p(name);
  std::string stem = p.stem().string(), ext = p.extension().string();
  return stem + " (" + std::to_string(k) + ")" + ext;
}

bool copy_file_exclusive(const fs::path& src, const fs::path& dst) {
  int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) fail_errno("copy", src, errno);
  struct stat st {};
  if (::fstat(in, &st) != 0) {
    int e = errno;
    ::close(in);
    fail_errno("copy", src, e);
  }
  // O_EXCL makes the existence test and the creation one step. If another process creates `dst`
  // first, the open fails with EEXIST and that file keeps its content.
  int out = ::open(dst.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777);
  if (out < 0) {
    int e = errno;
    ::close(in);
    if (e == EEXIST) return false;
    fail_errno("copy", dst, e);
  }
  char buf[65536];
  int err = 0;
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) { err = errno; break; }
    if (n == 0) break;
    // A write may accept only part of the buffer. With n = 65536 and a first write of 4096, off
    // becomes 4096 and the next write is asked for the remaining 61440.
    for (ssize_t off = 0; off < n;) {
      ssize_t w = ::write(out, buf + off, static_cast<size_t>(n - off));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) { err = errno; break; }
      off += w;
    }
    if (err) break;
  }
  if (!err) {
    // Set after the last write, because writing would move the modification time forward again.
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(out, times);
  }
  ::close(in);
  // Closing can report a write error that was delayed until now, so it counts as a failed copy. An
  // earlier error is kept in preference to it.
  if (::close(out) != 0 && !err) err = errno;
  if (err) {
    ::unlink(dst.c_str());  // only our own partial copy
    fail_errno("copy", dst, err);
  }
  return true;
}

bool rename_noreplace(const fs::path& src, const fs::path& dst) {
  if (::renameat2(AT_FDCWD, src.c_str(), AT_FDCWD, dst.c_str(), RENAME_NOREPLACE) == 0) return true;
  int e = errno;
  if (e == EEXIST) return false;
  if (e == EINVAL || e == ENOSYS) {
    // The file system lacks the no-replace flag: check, then rename.
    std::error_code ec;
    // symlink_status looks at the link itself, so a link whose target is gone still counts as a
    // taken name.
    if (fs::symlink_status(dst, ec).type() != fs::file_type::not_found) return false;
    if (::rename(src.c_str(), dst.c_str()) == 0) return true;
    e = errno;
  }
  fail_errno("rename", src, e);
}

static void copy_children(const fs::path& src, const fs::path& dst) {
  for (const fs::directory_entry& e : fs::directory_iterator(src)) {
    fs::path to = dst / e.path().filename();
    // Links must be tested first: is_directory follows them, so a link to a folder would otherwise
    // be copied as a whole tree, and one pointing at a parent folder could recurse without end.
    if (e.is_symlink()) {
      fs::copy_symlink(e.path(), to);
    } else if (e.is_directory()) {
      // The second argument makes the new folder take its attributes from the source folder.
      fs::create_directory(to, e.path());
      copy_children(e.path(), to);
    } else if (!copy_file_exclusive(e.path(), to)) {
      // A name clash below the top folder is an error and not a false result, because false tells
      // the caller that nothing was copied.
      fail_errno("copy", to, EEXIST);
    }
  }
}

bool copy_tree_exclusive(const fs::path& src, const fs::path& dst) {
  fs::file_status st = fs::symlink_status(src);
  if (fs::is_symlink(st)) {
    std::error_code ec;
    fs::copy_symlink(src, dst, ec);
    if (ec == std::errc::file_exists) return false;
    if (ec) throw fs::filesystem_error("copy", src, dst, ec);
    return true;
  }
  if (!fs::is_directory(st)) return copy_file_exclusive(src, dst);
  if (::mkdir(dst.c_str(), 0777) != 0) {
    if (errno == EEXIST) return false;
    fail_errno("mkdir", dst, errno);
  }
  copy_children(src, dst);
  return true;
}

void move_replace(const fs::path& src, const fs::path& dst) {
  if (::rename(src.c_str(), dst.c_str()) == 0) return;
  int e = errno;
  if (e != EXDEV) fail_errno("move", src, e);
  // Across file systems: copy beside the target first, so that a failed copy
  // leaves both the source and any earlier file at `dst` intact.
  fs::path tmp;
  // A false result means the temporary name is taken, so the next number is tried. The copy sits
  // in the target's own folder, which lets the final rename stay within one file system.
  for (int k = 1;; ++k) {
    tmp = dst.parent_path() / ("." + dst.filename().string() + ".qiva-move-" + std::to_string(k));
    if (copy_tree_exclusive(src, tmp)) break;
  }
  try {
    if (::rename(tmp.c_str(), dst.c_str()) != 0) fail_errno("move", dst, errno);
  } catch (...) {
    // The clean-up uses an error code so that its own failure can't replace the exception being
    // passed on.
    std::error_code ec;
    fs::remove_all(tmp, ec);
    throw;
  }
  // Reached only once the copy stands at `dst`. Removing the source any earlier could lose the
  // data if the rename failed.
  fs::remove_all(src);
}

}  // namespace qiva::tools
