/*
 * Claims qiva.lock without waiting, and answers false only when flock reports that it is already
 * held; a file that cannot be opened counts as success.
 */
#include "platform/instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>

#include "platform/paths.h"

namespace qiva::platform {

bool acquire_single_instance(const std::string& fallback_dir) {
  std::string dir = runtime_dir();
  if (dir.empty()) dir = fallback_dir;
  std::string path = (std::filesystem::path(dir) / "qiva.lock").string();
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return true;
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;  // fd stays open: the lock lives on
  // Read before close() can overwrite errno.
  bool busy = errno == EWOULDBLOCK;
  ::close(fd);
  return !busy;
}

}  // namespace qiva::platform
