// The settings record: defaults overlaid with the stored row.
#pragma once
#include <filesystem>
#include <string>

#include "core/json.h"
#include "db/connection.h"

namespace qiva::config {

// Defaults overlaid with the stored record (extra stored keys kept), with the
// context_char_limit floor applied to the returned copy only.
Json read_settings(db::Connection& c);
// Stores defaults overlaid with `record`; returns what was written.
Json write_settings(db::Connection& c, const Json& record);
// read_settings on a connection of its own.
Json settings_now();

// Decodes a base64 payload (a data-URL header up to the first comma is
// dropped) into `<folder>/<prefix>-<epoch ms><suffix>`; returns the path.
// Throws std::invalid_argument on a malformed payload, writing nothing.
std::filesystem::path save_upload_base64(const std::string& data, const std::string& suffix,
                                         const std::filesystem::path& folder, const std::string& prefix);

}  // namespace qiva::config
