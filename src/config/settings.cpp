/*
 * Reads and writes the settings row as one JSON object and stores uploaded files. Both directions
 * start from a copy of DEFAULT_SETTINGS and lay the given keys over it, so a returned record has
 * all default keys.
 */
#include "config/settings.h"

#include <fstream>

#include "config/app.h"
#include "core/clock.h"
#include "core/text.h"
#include "db/settings_row.h"
#include "db/store.h"

namespace qiva::config {
namespace fs = std::filesystem;

// The value as an integer the way the floor rule reads it: missing, empty or
// false count as 0; nullopt when it cannot be taken as an integer.
static std::optional<long long> floor_int(const Json& v) {
  if (v.is_null() || (v.is_string() && text::trim(v.get<std::string>()).empty())) return 0;
  return to_int(v);
}

Json read_settings(db::Connection& c) {
  Json rec = DEFAULT_SETTINGS();
  if (auto stored = db::read_settings_value(c)) {
    // Text that does not parse to an object is ignored, leaving the plain defaults.
    Json parsed = parse_json_or(*stored, nullptr);
    if (parsed.is_object())
      for (auto it = parsed.begin(); it != parsed.end(); ++it) rec[it.key()] = it.value();
  }
  auto limit = floor_int(rec["context_char_limit"]);
  // Small values go to the default, not to the floor: 15000 becomes 60000, while 20000 stays.
  if (!limit || *limit < 20000) rec["context_char_limit"] = 60000;
  return rec;
}

// The overlay starts from the defaults, not from the stored row, so keys missing from `record`
// lose their stored values. To change one key, pass a full record from read_settings.
Json write_settings(db::Connection& c, const Json& record) {
  Json rec = DEFAULT_SETTINGS();
  if (record.is_object())
    for (auto it = record.begin(); it != record.end(); ++it) rec[it.key()] = it.value();
  db::write_settings_value(c, dump_json(rec));
  // Commits whatever transaction is open on `c`, including earlier writes by the caller.
  if (c.in_transaction()) c.commit();
  return rec;
}

Json settings_now() {
  db::Connection c = db::connect();
  return read_settings(c);
}

fs::path save_upload_base64(const std::string& data, const std::string& suffix, const fs::path& folder,
                            const std::string& prefix) {
  size_t comma = data.find(',');
  std::string payload = comma == std::string::npos ? data : data.substr(comma + 1);
  // Decoding comes before any disk access, so a malformed payload leaves no folder or file behind.
  std::string bytes = text::base64_decode(payload);
  fs::create_directories(folder);
  long long ms = static_cast<long long>(now() * 1000.0);
  fs::path path = folder / (prefix + "-" + std::to_string(ms) + suffix);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Catches a failed open as well as a failed write, since both set the stream's error state.
  if (!out) throw fs::filesystem_error("write", path, std::make_error_code(std::errc::io_error));
  return path;
}

}  // namespace qiva::config
