// Which CA bundle the model client verifies TLS against. Verification is
// never switched off; this only picks the trust anchors.
#pragma once
#include <string>

namespace qiva::llm {

// The first of SSL_CERT_FILE and CURL_CA_BUNDLE that names an existing file;
// otherwise "" (libcurl's own bundle, else the platform's trust store).
std::string ca_bundle_path();

}  // namespace qiva::llm
