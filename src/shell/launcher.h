// The program's entry: logging, single instance, TLS bundle, the service,
// then the front end in a window, a browser or nowhere (headless).
#pragma once
#include <string>

namespace qiva::shell {
int main();
void setup_logging();
// Copies the system CA bundle to <data>/certs/cacert.pem and points
// SSL_CERT_FILE and CURL_CA_BUNDLE at it.
void setup_tls();
// QIVA_PORT as a port; absent, empty or "0" → a free port. Throws when the
// value is not a decimal integer.
int choose_port();
}  // namespace qiva::shell
