// A fresh data folder and store for each test.
#pragma once
#include <gtest/gtest.h>

#include "db/store.h"
#include "support/temp_dir.h"

namespace qiva::test {

class StoreTest : public ::testing::Test {
 protected:
  TempDir dir;
  ScopedEnv data_env{"QIVA_DATA_DIR", (dir.path() / "data").string()};
  ScopedEnv home_env{"HOME", dir.path().string()};
  ScopedEnv config_env{"XDG_CONFIG_HOME", (dir.path() / ".config").string()};
  void SetUp() override { db::init_db(); }
  std::filesystem::path data() const { return dir.path() / "data"; }
};

}  // namespace qiva::test
