/*
 * Checks the request guard on plain strings: a table of host and origin pairs, then the helpers
 * that pick out token paths and read a cookie. An empty optional means a value that was not sent
 * or, as the result, no objection.
 */
#include "server/guard.h"

#include <gtest/gtest.h>

using namespace qiva::server;
using O = std::optional<std::string>;

// Names are matched whole, with an optional port: localhost.evil.com starts with a local name and
// is still refused. A local origin over https is refused too.
TEST(Guard, HostAndOriginTable) {
  struct Case {
    O host, origin, expect;
  } cases[] = {
      {"127.0.0.1", {}, {}},
      {"localhost:8000", {}, {}},
      {{}, {}, {}},
      {"localhost.evil.com", {}, "invalid host"},
      {"127.0.0.1.nip.io:80", {}, "invalid host"},
      {"example.com", "http://127.0.0.1", "invalid host"},
      {"127.0.0.1", "http://127.0.0.1:5173", {}},
      {"127.0.0.1", "http://localhost", {}},
      {"127.0.0.1", "null", "invalid origin"},
      {"127.0.0.1", "https://127.0.0.1", "invalid origin"},
      {"127.0.0.1", "https://localhost:8000", "invalid origin"},
      {"127.0.0.1", "http://127.0.0.1.evil.com", "invalid origin"},
      {"127.0.0.1", "http://localhostx", "invalid origin"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(check_host_origin(c.host, c.origin), c.expect)
        << c.host.value_or("-") << " / " << c.origin.value_or("-");
}

TEST(Guard, TokenPathsAndCookies) {
  EXPECT_TRUE(needs_token("/api/health"));
  EXPECT_TRUE(needs_token("/lab-files/s/index.html"));
  EXPECT_FALSE(needs_token("/"));
  EXPECT_FALSE(needs_token("/assets/app.js"));
  EXPECT_FALSE(needs_token("/apix"));
  // The cookie name must match in full, so xqiva_token gives the empty string.
  EXPECT_EQ(cookie_value("a=1; qiva_token=abc; b=2", "qiva_token"), "abc");
  EXPECT_EQ(cookie_value("xqiva_token=abc", "qiva_token"), "");
}
