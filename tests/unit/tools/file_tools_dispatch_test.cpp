// Each file tool once through execute_tool, with a gate that approves, one
// that refuses, and the read-only level.
#include "tools/dispatch.h"
#include "tools/file_tools.h"
#include "unit/tools/file_tools_fixture.h"

using namespace qiva;
using namespace qiva::tools;
namespace fs = std::filesystem;
using qiva::test::FileToolsTest;

namespace {

// The prefix also marks whether a tool asks: the tests derive the expected number of requests and
// the event kind from it.
struct Case {
  const char* name;
  Json args;
  std::string success;  // output on approval
  const char* prefix;   // refusal prefix; nullptr for tools that never ask
};

// The expected outputs fit the workspace that reset() builds, such as 11 bytes for "hello world",
// so each case needs a fresh reset. The trash path is passed in because delete_path reports the
// full target, stamped with the fixture's fixed clock.
std::vector<Case> cases(const fs::path& trash) {
  return {
      {"list_files", {{"path", "."}}, "D           -  dir\nF          11  a.txt", nullptr},
      {"read_file", {{"path", "a.txt"}}, "hello world", nullptr},
      {"write_file", {{"path", "a.txt"}, {"content", "bye"}}, "已写入 a.txt（3 字符）", "写入被拒绝："},
      {"apply_patch", {{"path", "a.txt"}, {"find", "world"}, {"replace", "there"}}, "已修改 a.txt", "修改被拒绝："},
      {"create_dir", {{"path", "newdir"}}, "已创建目录 newdir", "创建被拒绝："},
      {"delete_path", {{"path", "a.txt"}}, "已移入回收站：" + (trash / "20251220-203456-a.txt").string(), "删除被拒绝："},
      {"move_path", {{"src", "a.txt"}, {"dst", "b.txt"}}, "已移动到 b.txt", "移动被拒绝："},
      {"batch_replace", {{"find", "world"}, {"replace", "there"}}, "已在 1 个文件中完成替换", "批量替换被拒绝："},
  };
}

}  // namespace

class FileToolsDispatchTest : public FileToolsTest {
 protected:
  // Needed before each case, since the cases change or remove the same a.txt. Clearing the data
  // folder lets expect_untouched treat a backups or trash folder as a trace of the current call.
  // The answer and the permission level are left as the test set them.
  void reset() {
    fs::remove_all(ws);
    fs::remove_all(dir.path() / "data");
    put("a.txt", "hello world");
    fs::create_directories(ws / "dir");
    approvals.clear();
    events.clear();
  }
  // Nothing in the workspace or the data folder changed.
  void expect_untouched(const std::string& name) {
    EXPECT_EQ(get("a.txt"), "hello world") << name;
    EXPECT_FALSE(fs::exists(ws / "newdir")) << name;
    EXPECT_FALSE(fs::exists(ws / "b.txt")) << name;
    EXPECT_FALSE(fs::exists(dir.path() / "data" / "backups")) << name;
    EXPECT_FALSE(fs::exists(dir.path() / "data" / "trash")) << name;
  }
  void expect_events(const Case& c, const Json& r) {
    // ASSERT leaves this helper when the count is wrong, before events[0] and events[1] are
    // indexed.
    ASSERT_EQ(events.size(), 2u) << c.name;
    EXPECT_EQ(events[0], (Json{{"kind", "tool_call"}, {"payload", {{"run_id", "run-test"}, {"name", c.name}, {"args", c.args}}}}));
    const Json& p = events[1]["payload"];
    EXPECT_EQ(events[1]["kind"], "tool_result");
    EXPECT_EQ(p["run_id"], "run-test");
    EXPECT_EQ(p["name"], c.name);
    EXPECT_EQ(p["ok"], r["ok"]);
    EXPECT_EQ(p["status"], r["status"]);
    EXPECT_EQ(p["kind"], c.prefix ? "file" : "read") << c.name;
    EXPECT_EQ(p["output"], r["output"]);
    // A record may lack error or data; the event then carries an empty string or an empty object.
    EXPECT_EQ(p["error"], r.value("error", ""));
    EXPECT_EQ(p["data"], r.value("data", Json::object()));
  }
};

TEST_F(FileToolsDispatchTest, Approved) {
  for (const Case& c : cases(trash())) {
    reset();
    answer = Verdict{true, ""};
    Json r = execute_tool(ctx, c.name, c.args);
    EXPECT_EQ(r["ok"], true) << c.name << r.dump();
    EXPECT_EQ(r["output"], c.success) << c.name;
    EXPECT_EQ(approvals.size(), c.prefix ? 1u : 0u) << c.name;
    if (c.prefix) {
      EXPECT_EQ(approvals[0]["dangerous"], false);
      EXPECT_EQ(approvals[0]["run_id"], "run-test");
      // Only delete_path asks with kind "delete"; creating a folder and moving count as "write".
      EXPECT_EQ(approvals[0]["kind"], std::string(c.name) == "delete_path" ? "delete" : "write");
    }
    expect_events(c, r);
  }
}

TEST_F(FileToolsDispatchTest, RefusedByTheUser) {
  // An empty reason yields the default 用户拒绝, while a given one replaces it, as in 写入被拒绝：审批超时.
  for (const Verdict& v : {Verdict{false, ""}, Verdict{false, "审批超时"}}) {
    for (const Case& c : cases(trash())) {
      // Tools without a prefix never consult the gate, so the verdict cannot affect them.
      if (!c.prefix) continue;
      reset();
      answer = v;
      Json r = execute_tool(ctx, c.name, c.args);
      EXPECT_EQ(r["ok"], false);
      EXPECT_EQ(r["error"], std::string(c.prefix) + (v.reason.empty() ? "用户拒绝" : v.reason)) << c.name;
      EXPECT_EQ(approvals.size(), 1u) << c.name;
      expect_untouched(c.name);
      expect_events(c, r);
    }
  }
}

TEST_F(FileToolsDispatchTest, ReadOnlyLevelRefusesWithoutAsking) {
  // The fixture's answer still approves, so a refusal here can only come from the level.
  ctx.permission_level = "readonly";
  for (const Case& c : cases(trash())) {
    reset();
    Json r = execute_tool(ctx, c.name, c.args);
    if (c.prefix) {
      EXPECT_EQ(r["error"], std::string(c.prefix) + READONLY_REFUSAL) << c.name;
      expect_untouched(c.name);
    } else {
      EXPECT_EQ(r["output"], c.success) << c.name;  // reading still works
    }
    EXPECT_TRUE(approvals.empty()) << c.name;
    expect_events(c, r);
  }
}

TEST_F(FileToolsDispatchTest, TrustedLevelWritesWithoutAsking) {
  ctx.permission_level = "trusted";
  std::vector<std::string> audited;
  // The hook keeps action, target and status; the target is the same title an approval request
  // would show.
  ctx.audit = [&](const std::string& action, const std::string& target, const std::string&, const std::string& status) {
    audited.push_back(action + " " + target + " " + status);
  };
  reset();
  EXPECT_TRUE(execute_tool(ctx, "write_file", {{"path", "a.txt"}, {"content", "x"}})["ok"]);
  EXPECT_TRUE(approvals.empty());
  EXPECT_EQ(audited, (std::vector<std::string>{"write 写入文件 a.txt auto-approved"}));
}

TEST_F(FileToolsDispatchTest, FailuresBecomeRecords) {
  reset();
  Json outside = execute_tool(ctx, "write_file", {{"path", "../escape.txt"}, {"content", "x"}});
  // "../escape.txt" resolves to the temporary folder above ws. The message holds the resolved
  // path, so the expectation needs canonical in case that folder is reached through a link.
  EXPECT_EQ(outside["error"], "路径在工作区之外：" + (fs::canonical(dir.path()) / "escape.txt").string() +
                                  "（可在设置中开启工作区外访问）");
  EXPECT_FALSE(fs::exists(dir.path() / "escape.txt"));

  // A folder where a file was expected: the tool's error, reported as such.
  Json broken = execute_tool(ctx, "write_file", {{"path", "a.txt/inner.txt"}, {"content", "x"}});
  EXPECT_EQ(broken["ok"], false);
  // a.txt is a regular file, so nothing can be created beneath it. Only the prefix is compared, as
  // the rest is the wording of the underlying error.
  EXPECT_TRUE(broken["error"].get<std::string>().starts_with("工具异常：")) << broken.dump();
  EXPECT_EQ(get("a.txt"), "hello world");
  // Two calls have added events since reset, so the result of this one is the last entry.
  EXPECT_EQ(events.back()["payload"]["ok"], false);
}
