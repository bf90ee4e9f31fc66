// A workspace, a data folder and a tool context whose approval hook records
// each request and answers as the test says.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "core/clock.h"
#include "support/temp_dir.h"
#include "tools/frame.h"

namespace qiva::test {

class FileToolsTest : public ::testing::Test {
 protected:
  TempDir dir;
  ScopedEnv data_env{"QIVA_DATA_DIR", (dir.path() / "data").string()};
  ScopedEnv tz{"TZ", "UTC"};
  std::filesystem::path ws = dir.path() / "ws";
  std::vector<Json> approvals;   // requests that reached the user
  std::vector<Json> events;      // {kind, payload}
  tools::Verdict answer{true, ""};
  tools::ToolContext ctx;

  void SetUp() override {
    tzset();
    set_clock_for_tests([] { return 1766262896.0; });  // 20251220-203456 UTC
    std::filesystem::create_directories(ws);
    ctx.root = ws;
    ctx.run_id = "run-test";
    ctx.request_approval = [this](const Json& req) {
      approvals.push_back(req);
      return answer;
    };
    ctx.emit = [this](const std::string& kind, const Json& payload) {
      events.push_back(Json{{"kind", kind}, {"payload", payload}});
    };
  }
  void TearDown() override { set_clock_for_tests(nullptr); }

  std::filesystem::path data() const { return std::filesystem::weakly_canonical(dir.path() / "data"); }
  std::filesystem::path backups() const { return data() / "backups" / "20251220-203456"; }
  std::filesystem::path trash() const { return data() / "trash"; }
  void put(const std::string& rel, const std::string& content) { write_file(ws / rel, content); }
  std::string get(const std::string& rel) const { return read_file(ws / rel); }
};

}  // namespace qiva::test
