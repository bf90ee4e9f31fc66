/*
 * Decides whether a request comes from this machine's own pages and carries the current token. The
 * host and origin checks are pure string tests, while the token lives in one static string that
 * init_api_token fills and token_matches reads. That string has no lock, so init_api_token has to
 * finish before requests are served. Until then it is empty and no candidate matches.
 */
#include "server/guard.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

#include "core/ids.h"
#include "core/text.h"

namespace qiva::server {

// Takes what follows the host name: nothing, or a colon with at least one digit. This is what
// rejects "localhost.example", whose rest is ".example".
static bool port_suffix_ok(std::string_view rest) {
  if (rest.empty()) return true;
  if (rest[0] != ':') return false;
  rest.remove_prefix(1);
  if (rest.empty()) return false;
  for (char c : rest)
    if (c < '0' || c > '9') return false;
  return true;
}

static bool local_host(std::string_view host) {
  for (std::string_view name : {"127.0.0.1", "localhost"})
    if (host.starts_with(name) && port_suffix_ok(host.substr(name.size()))) return true;
  return false;
}

std::optional<std::string> check_host_origin(const std::optional<std::string>& host,
                                             const std::optional<std::string>& origin) {
  if (host && !local_host(*host)) return std::string("invalid host");
  if (origin) {
    std::string_view o = *origin;
    if (!o.starts_with("http://") || !local_host(o.substr(7))) return std::string("invalid origin");
  }
  return std::nullopt;
}

// The slash in each prefix keeps "/apix" out, so the bare paths need their own comparison.
bool needs_token(const std::string& path) {
  return path.starts_with("/api/") || path == "/api" || path.starts_with("/lab-files/") ||
         path == "/lab-files";
}

static std::string g_token;

// Writes a temporary file and renames it, so a reader of api-token never sees half a token.
void init_api_token(const std::string& data_dir) {
  g_token = random_token_hex();
  std::string path = (std::filesystem::path(data_dir) / "api-token").string();
  std::string tmp = path + ".tmp";
  // The mode given here applies only to a newly created file; the fchmod below covers a leftover
  // temporary one.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("open(" + tmp + "): cannot write the API token");
  ::fchmod(fd, 0600);
  bool ok = ::write(fd, g_token.data(), g_token.size()) == static_cast<ssize_t>(g_token.size());
  ::close(fd);
  if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0)
    throw std::runtime_error("write(" + path + "): cannot write the API token");
}

const std::string& api_token() { return g_token; }

bool token_matches(const std::string& candidate) {
  // CRYPTO_memcmp reads the same number of bytes from both sides, so the lengths must be equal
  // first.
  if (g_token.empty() || candidate.size() != g_token.size()) return false;
  return CRYPTO_memcmp(candidate.data(), g_token.data(), g_token.size()) == 0;
}

std::string cookie_value(const std::string& header, const std::string& name) {
  for (const auto& part : text::split(header, ';')) {
    std::string p = text::trim(part);
    // The size test makes the index valid, and the '=' test stops "qiva_token2=x" from matching
    // "qiva_token". The first match wins.
    if (p.size() > name.size() && p.compare(0, name.size(), name) == 0 && p[name.size()] == '=')
      return p.substr(name.size() + 1);
  }
  return "";
}

}  // namespace qiva::server
