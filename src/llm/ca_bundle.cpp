// CA bundle choice for model requests.
#include "llm/ca_bundle.h"

#include <cstdlib>
#include <filesystem>

namespace qiva::llm {

std::string ca_bundle_path() {
  for (const char* name : {"SSL_CERT_FILE", "CURL_CA_BUNDLE"}) {
    const char* v = std::getenv(name);
    if (!v || !*v) continue;
    std::error_code ec;
    if (std::filesystem::is_regular_file(v, ec)) return v;
  }
  return "";
}

}  // namespace qiva::llm
