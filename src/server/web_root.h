// Folders the service serves files from.
#pragma once
#include <filesystem>

namespace qiva::server {
// The front end's folder, resolved once (resources, app root, source tree).
const std::filesystem::path& web_root();
// `lab` under the data folder, created when first asked.
std::filesystem::path lab_root();
}  // namespace qiva::server
