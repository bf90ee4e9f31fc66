/*
 * Checks that a protected value is unreadable, comes back unchanged, and throws once damaged. Each
 * test first points XDG_CONFIG_HOME at its own temporary directory, so the key file is created
 * there and not in the user's configuration.
 */
#include "platform/secrets.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_dir.h"

using namespace qiva;
namespace fs = std::filesystem;

TEST(Secrets, RoundTripWithPrivateKeyFile) {
  test::TempDir dir;
  test::ScopedEnv cfg("XDG_CONFIG_HOME", dir.path().string());
  std::string p = platform::protect("sk-secret-123");
  EXPECT_TRUE(p.starts_with("qiva-enc:v1:"));
  EXPECT_EQ(p.find("sk-secret"), std::string::npos);
  EXPECT_NE(platform::protect("sk-secret-123"), p);  // fresh nonce each time
  EXPECT_EQ(platform::unprotect(p), "sk-secret-123");
  EXPECT_EQ(platform::protect(""), "");
  // Text without the prefix is returned as it is, so values stored unprotected can still be read.
  EXPECT_EQ(platform::unprotect("plain-old-key"), "plain-old-key");
  auto perms = fs::status(dir / "qiva" / "secret.key").permissions() & fs::perms::all;
  EXPECT_EQ(perms, fs::perms::owner_read | fs::perms::owner_write);
}

TEST(Secrets, DamagedOrForeignValueFails) {
  test::TempDir dir;
  test::ScopedEnv cfg("XDG_CONFIG_HOME", dir.path().string());
  std::string p = platform::protect("k");
  std::string damaged = p;
  // Picks B if the character is already A, so the text surely changes.
  damaged[damaged.size() - 3] = damaged[damaged.size() - 3] == 'A' ? 'B' : 'A';
  EXPECT_THROW(platform::unprotect(damaged), std::runtime_error);
  EXPECT_THROW(platform::unprotect("qiva-enc:v1:@@@"), std::runtime_error);
}
