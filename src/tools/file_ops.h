// Low-level file operations the file tools build on. Failures throw
// std::system_error "operation(path): reason".
#pragma once
#include <filesystem>
#include <string>

namespace qiva::tools {

// Local time stamp "%Y%m%d-%H%M%S" of `t` (seconds since the epoch).
std::string local_stamp(double t);

// `name` for k == 1, else the name with " (k)" before its suffix:
// "app.js" -> "app (2).js", ".env" -> ".env (2)".
std::string numbered_name(const std::string& name, int k);

// Copies a file's content, permission bits and time stamps to `dst`, which
// is created exclusively: returns false, touching nothing, when `dst` exists.
bool copy_file_exclusive(const std::filesystem::path& src, const std::filesystem::path& dst);

// Renames without ever replacing `dst`: false when it exists. A move across
// file systems throws with std::errc::cross_device_link.
bool rename_noreplace(const std::filesystem::path& src, const std::filesystem::path& dst);

// Copies a file or a folder tree (links copied as links) to `dst`, which must
// not exist yet (a folder is created exclusively: false when taken).
bool copy_tree_exclusive(const std::filesystem::path& src, const std::filesystem::path& dst);

// Moves `src` to `dst`, replacing an existing file at `dst`; across file
// systems by copying and then removing the source.
void move_replace(const std::filesystem::path& src, const std::filesystem::path& dst);

}  // namespace qiva::tools
