/*
 * Maps a file's extension to a content type through a table built on the first call and kept for
 * the life of the process, so later edits of /etc/mime.types are not seen.
 */
#include "core/mime.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unordered_map>

#include "core/text.h"

namespace qiva {

static std::unordered_map<std::string, std::string> load_table() {
  std::unordered_map<std::string, std::string> t = {
      {"html", "text/html"},       {"htm", "text/html"},          {"css", "text/css"},
      {"js", "text/javascript"},   {"mjs", "text/javascript"},    {"json", "application/json"},
      {"svg", "image/svg+xml"},    {"png", "image/png"},          {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},      {"gif", "image/gif"},          {"webp", "image/webp"},
      {"ico", "image/x-icon"},     {"txt", "text/plain"},         {"md", "text/markdown"},
      {"wasm", "application/wasm"}, {"woff", "font/woff"},        {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},         {"map", "application/json"},   {"webm", "audio/webm"},
      {"wav", "audio/wav"},        {"mp3", "audio/mpeg"},         {"ogg", "audio/ogg"},
      {"m4a", "audio/mp4"},        {"pdf", "application/pdf"},    {"xml", "application/xml"},
      {"py", "text/x-python"},
  };
  std::ifstream in("/etc/mime.types");
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream ss(line);
    std::string type, ext;
    ss >> type;
    // Each line holds a type and then its extensions; count() lets built-in entries and earlier
    // lines win. If the file cannot be opened, the loop does not run.
    while (ss >> ext)
      if (!t.count(ext)) t[ext] = type;
  }
  return t;
}

std::string mime_type(const std::string& path) {
  static const auto table = load_table();
  // PAGE.HTML gives html, and a.tar.gz gives gz, since only the last extension counts. A name such
  // as .profile has no extension and gets the default type.
  std::string ext = std::filesystem::path(path).extension().string();
  if (!ext.empty()) ext = text::lower(ext.substr(1));
  auto it = table.find(ext);
  std::string type = it == table.end() ? "application/octet-stream" : it->second;
  if (type.starts_with("text/") || type == "application/json" || type == "application/xml")
    type += "; charset=utf-8";
  return type;
}

}  // namespace qiva
