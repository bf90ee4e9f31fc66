// The backups and recycle folders of the data folder: nothing the agent
// overwrites or deletes is lost. Both only grow; the program never prunes them.
#pragma once
#include <filesystem>
#include <string>

namespace qiva::tools {

// <data>/backups and <data>/trash (not created here).
std::filesystem::path backups_dir();
std::filesystem::path trash_dir();

// Copies the file (content and time stamps) to backups/<local stamp>/<name>
// and returns the copy's path. When that name is already taken within the
// same second the copy is "<stem> (2)<suffix>", then (3), and so on.
std::string backup_file(const std::filesystem::path& path);

// Moves a file or folder (with its contents) to trash/<local stamp>-<name>
// and returns the new path; a taken name gets the same numbering. Across
// file systems the item is copied, then removed.
std::string move_to_trash(const std::filesystem::path& path);

}  // namespace qiva::tools
