// The account service's base address, its error kind, the remote call that
// every account operation makes, and the account state file.
//
// Thread safety: every function may be called from any thread; plain reads
// of the state file take no lock.
#pragma once
#include <stdexcept>
#include <string>

#include "core/json.h"

namespace qiva::cloud {

// Failures of the account client, with the user-facing text.
struct CloudError : std::runtime_error {
  explicit CloudError(const std::string& text) : std::runtime_error(text) {}
};

// CLOUD_BASE: QIVA_CLOUD_BASE when set and not empty, else the build
// default; trailing "/" removed. Read once.
std::string cloud_base();
// Replaces the base for the rest of the process ("" restores the default
// reading). Tests only.
void set_cloud_base_for_tests(const std::string& base);

// One remote call: CLOUD_BASE + path, JSON body (when not null), Bearer
// token (when not empty), `timeout` seconds for connecting and each wait.
// Returns the answer object ({} when it is not a JSON object). Throws
// CloudError: "无法连接官方服务，请检查网络：<kind>" when no answer came, or
// the service's message for a status of 400 or more.
Json _request(const std::string& path, const std::string& method, const Json& body,
              const std::string& token, double timeout);

// The account state file (account.json in the data folder): its object, or
// {} when missing, unreadable, not JSON or not an object.
Json load_state();
// The account token in the clear, or "" when signed out (or when the stored
// value cannot be opened).
std::string account_token();

}  // namespace qiva::cloud
