// The request guard: host and origin checks, then the per-start API token.
#pragma once
#include <optional>
#include <string>

namespace qiva::server {

// "invalid host" / "invalid origin", or nullopt when both pass. An absent
// header passes its check.
std::optional<std::string> check_host_origin(const std::optional<std::string>& host,
                                             const std::optional<std::string>& origin);

// Paths that need the API token: everything under /api/ and /lab-files/.
bool needs_token(const std::string& path);

// The token of this start: 64 hex characters, written to <data>/api-token
// with mode 0600 by init_api_token.
void init_api_token(const std::string& data_dir);
const std::string& api_token();
// Constant-time comparison against the token of this start.
bool token_matches(const std::string& candidate);
// The value of cookie `name` in a Cookie header, or "".
std::string cookie_value(const std::string& cookie_header, const std::string& name);

inline constexpr const char* TOKEN_HEADER = "X-Qiva-Token";
inline constexpr const char* TOKEN_COOKIE = "qiva_token";

}  // namespace qiva::server
