// Content types by file extension, from /etc/mime.types with a built-in
// fallback for the types the front end and the lab need.
#pragma once
#include <string>

namespace qiva {
// "application/octet-stream" when the extension is unknown.
std::string mime_type(const std::string& path);
}  // namespace qiva
