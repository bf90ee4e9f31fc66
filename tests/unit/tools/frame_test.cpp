// The tool frame: resolve, the gate table, result records, the catalogue,
// openai_tools, execute_tool and the run process registry.
#include "tools/frame.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "platform/proc_group.h"
#include "support/temp_dir.h"
#include "tools/catalog.h"
#include "tools/dispatch.h"
#include "tools/processes.h"
#include "tools/registry.h"

using namespace qiva;
using namespace qiva::tools;
namespace fs = std::filesystem;

namespace {

// A context that records what it published, audited and asked.
struct Recorder {
  // Pairs of event name and payload, in the order emitted; the tests take the first as the call
  // and the second as its result.
  std::vector<std::pair<std::string, Json>> events;
  std::vector<std::vector<std::string>> audits;
  std::vector<Json> requests;
  // An approval with a reason, so a verdict that came from this hook can be told from an automatic
  // one, whose reason is empty.
  Verdict answer{true, "用户批准"};
  // The hooks hold a pointer to this recorder, so it must stay at the same address and outlive
  // every context made here. `answer` is read at call time, so a test may change it after the
  // context exists.
  ToolContext ctx(const fs::path& root) {
    ToolContext c;
    c.root = root;
    c.run_id = "run-1";
    c.emit = [this](const std::string& k, const Json& p) { events.emplace_back(k, p); };
    c.audit = [this](const std::string& a, const std::string& t, const std::string& d, const std::string& s) {
      audits.push_back({a, t, d, s});
    };
    c.request_approval = [this](const Json& r) {
      requests.push_back(r);
      return answer;
    };
    return c;
  }
};

}  // namespace

TEST(Resolve, InsideOutsideQuotesAndLinks) {
  test::TempDir tmp;
  // Canonical from the start, because resolve() is expected to return paths with links followed
  // and the temp folder may itself be reached through one.
  fs::path root = fs::canonical(tmp.path());
  fs::create_directories(root / "src");
  test::TempDir other;
  fs::path elsewhere = fs::canonical(other.path());
  // A name that lies inside the root as text but leads outside it once the link is followed.
  fs::create_directory_symlink(elsewhere, root / "out_link");
  ToolContext c;
  c.root = root;
  EXPECT_EQ(c.resolve(""), root);
  EXPECT_EQ(c.resolve("  "), root);
  // Surrounding quotes are stripped. The file does not exist, so resolve() has to work for paths
  // that are still to be created.
  EXPECT_EQ(c.resolve("\"src/a.txt\""), root / "src" / "a.txt");
  // Compared as strings because fs::path equality works element by element and would let a doubled
  // separator pass.
  EXPECT_EQ(c.resolve(" src/../src/./b ").string(), (root / "src" / "b").string());
  EXPECT_EQ(c.resolve((root / "src").string()), root / "src");
  // As fs::path values "src/" and "src" differ by a trailing empty element, so this holds only if
  // the slash is dropped.
  EXPECT_EQ(c.resolve("src/"), root / "src");
  const std::string tail = "（可在设置中开启工作区外访问）";
  // `canonical` is the path the message has to name: for out_link/f.txt that is the file behind
  // the link, not the spelling the caller used.
  struct Case {
    std::string raw;
    fs::path canonical;
  } refused[] = {
      {"../x", root.parent_path() / "x"},
      {elsewhere.string(), elsewhere},
      {"out_link/f.txt", elsewhere / "f.txt"},
      {"/etc/passwd", "/etc/passwd"},
  };
  for (const auto& r : refused) {
    try {
      // Reaching the next line means nothing was thrown. An exception of another type passes the
      // handler and fails the test by itself.
      c.resolve(r.raw);
      ADD_FAILURE() << r.raw << " was accepted";
    } catch (const AccessDenied& e) {
      EXPECT_EQ(std::string(e.what()), "路径在工作区之外：" + r.canonical.string() + tail);
    }
  }
  // A root that is itself reached through a link.
  ToolContext via_link;
  // Both root and candidate must be canonical before they are compared: "f" becomes elsewhere/f,
  // which would look foreign next to the unresolved root/out_link.
  via_link.root = root / "out_link";
  EXPECT_EQ(via_link.resolve("f"), elsewhere / "f");
  // Prefix of a name is not containment.
  fs::create_directories(root.string() + "-sibling");
  // With a root of /t/abc the path /t/abc-sibling/a begins with the same text yet lies in another
  // folder, so containment must be decided by path elements and not by a string prefix.
  EXPECT_THROW(c.resolve(root.string() + "-sibling/a"), AccessDenied);
  // This folder sits beside the temp folder, not in it, so it is removed by hand.
  fs::remove_all(root.string() + "-sibling");
  // Turning the setting on lifts the refusal but not the resolving: the link is still followed to
  // its target.
  c.allow_outside = true;
  EXPECT_EQ(c.resolve("../x"), root.parent_path() / "x");
  EXPECT_EQ(c.resolve("out_link/f.txt"), elsewhere / "f.txt");
}

TEST(Gate, TableRowByRow) {
  // What the rows fix: readonly refuses even a kind listed in auto_kinds, an unknown level such as
  // "bogus" behaves like standard, and trusted passes write and delete but wants exec and network
  // listed. The dangerous flag forces a question even for full or a listed kind; unrestricted
  // alone passes it.
  struct Case {
    std::string level, kind;
    bool dangerous;
    std::set<std::string> auto_kinds;
    std::string outcome;  // refused / auto / ask
  } cases[] = {
      {"readonly", "exec", false, {}, "refused"},
      {"readonly", "write", false, {"write"}, "refused"},
      {"readonly", "delete", true, {}, "refused"},
      {"readonly", "network", false, {}, "refused"},
      {"unrestricted", "exec", true, {}, "auto"},
      {"unrestricted", "network", false, {}, "auto"},
      {"standard", "write", false, {"write"}, "auto"},
      {"bogus", "network", false, {"network"}, "auto"},
      {"standard", "write", false, {}, "ask"},
      {"bogus", "exec", false, {}, "ask"},
      {"trusted", "write", false, {}, "auto"},
      {"trusted", "delete", false, {}, "auto"},
      {"trusted", "exec", false, {"exec"}, "auto"},
      {"trusted", "network", false, {"network"}, "auto"},
      {"trusted", "exec", false, {}, "ask"},
      {"trusted", "network", false, {"write"}, "ask"},
      {"full", "exec", false, {}, "auto"},
      {"full", "network", false, {}, "auto"},
      {"standard", "exec", true, {"exec"}, "ask"},
      {"trusted", "write", true, {}, "ask"},
      {"full", "exec", true, {"exec"}, "ask"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level + "/" + c.kind + (c.dangerous ? "/dangerous" : ""));
    // A new recorder and context for each row, so the counts below belong to that row.
    Recorder rec;
    test::TempDir tmp;
    ToolContext ctx = rec.ctx(tmp.path());
    ctx.permission_level = c.level;
    ctx.auto_approve = c.auto_kinds;
    // The extra fields repeat "kind" on purpose of the merge: the expected request shows it once,
    // in its fixed place, with "command" after the fixed fields.
    Verdict v = ctx.gate(c.kind, "标题", "细节", {{"command", "ls"}, {"kind", c.kind}}, c.dangerous);
    if (c.outcome == "refused") {
      EXPECT_FALSE(v.allowed);
      EXPECT_EQ(v.reason, "只读模式禁止写入、执行与网络访问；请切换模式或权限等级。");
      // A refusal by level is final at once: no audit row is written and nobody is asked.
      EXPECT_TRUE(rec.audits.empty());
      EXPECT_TRUE(rec.requests.empty());
    } else if (c.outcome == "auto") {
      EXPECT_TRUE(v.allowed);
      EXPECT_EQ(v.reason, "");
      ASSERT_EQ(rec.audits.size(), 1u);
      // An automatic approval leaves exactly one audit row as its trace, since no person saw the
      // action.
      EXPECT_EQ(rec.audits[0], (std::vector<std::string>{c.kind, "标题", "细节", "auto-approved"}));
      EXPECT_TRUE(rec.requests.empty());
    } else {
      EXPECT_TRUE(v.allowed);
      EXPECT_EQ(v.reason, "用户批准");
      EXPECT_TRUE(rec.audits.empty());
      ASSERT_EQ(rec.requests.size(), 1u);
      // Comparing the dumped text pins the key order as well as the values: five fixed fields
      // first, then what the caller added.
      EXPECT_EQ(dump_json(rec.requests[0]), dump_json(Json{{"kind", c.kind},
                                                           {"title", "标题"},
                                                           {"detail", "细节"},
                                                           {"dangerous", c.dangerous},
                                                           {"run_id", "run-1"},
                                                           {"command", "ls"}}));
    }
  }
}

TEST(Gate, ReadonlyLetsUngatedKindsThroughAndRefusalReasonIsPassedOn) {
  Recorder rec;
  // The empty reason lets the test see reason_or_denied() put in its default text, 用户拒绝.
  rec.answer = {false, ""};
  test::TempDir tmp;
  ToolContext ctx = rec.ctx(tmp.path());
  Verdict v = ctx.gate("write", "t", "d");
  EXPECT_FALSE(v.allowed);
  EXPECT_EQ(v.reason_or_denied(), "用户拒绝");
  ToolContext bare;  // no approval hook wired: refused, never allowed
  EXPECT_FALSE(bare.gate("exec", "t", "d").allowed);
}

TEST(Result, OkCutsOutputErrHasEmptyOutput) {
  std::string long_text;
  // The character takes three bytes in UTF-8, which makes a limit counted in characters
  // distinguishable from one counted in bytes.
  for (size_t i = 0; i < MAX_OUTPUT + 10; ++i) long_text += "汉";
  ToolResult r = ok(long_text, {{"n", 1}});
  EXPECT_EQ(r["ok"], true);
  EXPECT_EQ(r["status"], "success");
  // MAX_OUTPUT characters of three bytes each remain, so the ten extra ones are gone and no
  // character is split.
  EXPECT_EQ(r["output"].get<std::string>().size(), MAX_OUTPUT * 3);
  EXPECT_EQ(r["data"]["n"], 1);
  // Without data the key still holds an empty object, so readers of a success need no null check.
  EXPECT_EQ(ok("x")["data"], Json::object());
  // A failure has no "data" key at all but keeps an empty "output"; the dumped text also fixes the
  // key order.
  EXPECT_EQ(dump_json(err("坏了")), R"({"ok":false,"status":"failed","output":"","error":"坏了"})");
  EXPECT_EQ(MAX_READ, 300000u);
  EXPECT_EQ(SKIP_DIRS.size(), 12u);
  EXPECT_TRUE(is_skip_dir("node_modules"));
  EXPECT_FALSE(is_skip_dir("Node_modules"));
}

TEST(Catalog, OrderKindsAndSchemas) {
  std::vector<std::string> names;
  for (const auto& s : TOOL_SPECS) names.push_back(s["name"]);
  // Order is part of the contract here: the checks below pick tools by position, and
  // openai_tools() lists the built-in tools in the same sequence.
  EXPECT_EQ(names, (std::vector<std::string>{"list_files", "read_file", "write_file", "apply_patch", "create_dir",
                                             "delete_path", "move_path", "batch_replace", "run_command", "run_code",
                                             "pip_install", "search_code", "web_search", "web_fetch", "git_diff",
                                             "run_tests", "ask_user"}));
  EXPECT_EQ(TOOL_KINDS.size(), 17u);
  EXPECT_EQ(tool_kind("write_file"), "file");
  EXPECT_EQ(tool_kind("run_tests"), "command");
  EXPECT_EQ(tool_kind("ask_user"), "ask");
  // Names outside the catalogue still get a kind: the ext__ prefix gives "extension" and the rest
  // fall to "other", as read_files does for being one letter off read_file.
  EXPECT_EQ(tool_kind("ext__a__b"), "extension");
  EXPECT_EQ(tool_kind("read_files"), "other");
  EXPECT_EQ(dump_json(TOOL_SPECS[0]),
            R"({"name":"list_files","description":"列出工作区目录（树状，最多 4 层）","sensitive":false,)"
            R"("parameters":{"type":"object","properties":{"path":{"type":"string","description":"相对路径，默认 ."},)"
            R"("depth":{"type":"integer","description":"深度 1-4"}}}})");
  // Index 14 is git_diff. A tool without arguments still needs an object schema with empty
  // properties.
  EXPECT_EQ(dump_json(TOOL_SPECS[14]["parameters"]), R"({"type":"object","properties":{}})");
  // Index 9 is run_code. The escape in this literal is a real line break, so the description
  // contains a newline and not a backslash followed by n.
  EXPECT_EQ(TOOL_SPECS[9]["parameters"]["properties"]["stdin"]["description"],
            "可选：运行期间写入标准输入的内容，多行用 \n 分隔");
  EXPECT_EQ(TOOL_SPECS[3]["parameters"]["required"], Json({"path", "find", "replace"}));
  EXPECT_EQ(TOOL_SPECS[16]["parameters"]["properties"]["options"]["items"], Json({{"type", "string"}}));
}

TEST(OpenaiTools, ReadonlyFilterAndExtensionTools) {
  Json risky_params = Json::parse(R"({"type":"object","properties":{"x":{"type":"string"}}})");
  Json tools = Json::array();
  tools.push_back({{"name", "safe"}, {"description", "看"}, {"sensitive", false}});
  tools.push_back({{"name", "risky"}, {"sensitive", true}, {"parameters", risky_params}});
  // No "sensitive" key counts as sensitive: this tool is absent from the readonly list below and
  // present in the full one.
  tools.push_back({{"name", "unmarked"}});
  // An entry with an empty name, like the one after it with no name, is dropped, so five manifest
  // entries yield three tools.
  tools.push_back({{"name", ""}});
  tools.push_back({{"description", "nameless"}});
  Json manifest{{"tools", tools}};
  // Both extensions share one manifest, so any tool listed under "off" would show that the enabled
  // flag was ignored. The flag is a number here and a boolean in a later test; both forms must
  // work.
  std::vector<Json> exts = {{{"name", "kit"}, {"enabled", 1}, {"manifest", manifest}},
                            {{"name", "off"}, {"enabled", 0}, {"manifest", manifest}}};
  auto names = [](const std::vector<Json>& list) {
    std::vector<std::string> out;
    for (const auto& f : list) out.push_back(f["function"]["name"]);
    return out;
  };
  auto ro = openai_tools(exts, true);
  // Readonly keeps five built-in tools and the one extension tool marked as not sensitive. The
  // network tools are left out too, not just those that write or execute.
  EXPECT_EQ(names(ro), (std::vector<std::string>{"list_files", "read_file", "search_code", "git_diff", "ask_user",
                                                 "ext__kit__safe"}));
  EXPECT_EQ(ro[5]["function"]["description"], "[扩展] 看");
  // A manifest entry without parameters gets an empty object schema instead of a missing field.
  EXPECT_EQ(ro[5]["function"]["parameters"], Json({{"type", "object"}, {"properties", Json::object()}}));
  EXPECT_EQ(ro[0]["type"], "function");
  auto all = openai_tools(exts, false);
  // 17 built-in tools, then safe, risky and unmarked at positions 17, 18 and 19.
  ASSERT_EQ(all.size(), 17u + 3u);
  EXPECT_EQ(names(all)[18], "ext__kit__risky");
  EXPECT_EQ(all[18]["function"]["parameters"]["properties"]["x"]["type"], "string");
  // The unmarked tool has no description, which leaves the bare prefix.
  EXPECT_EQ(all[19]["function"]["description"], "[扩展] ");
  EXPECT_EQ(openai_tools().size(), 17u);
}

TEST(ExecuteTool, UnknownNameAndMissingExtension) {
  Recorder rec;
  test::TempDir tmp;
  ToolContext ctx = rec.ctx(tmp.path());
  ToolResult r = execute_tool(ctx, "read_files", {{"path", "a"}});
  EXPECT_EQ(dump_json(r), R"({"ok":false,"status":"failed","output":"","error":"未知工具：read_files"})");
  // Even a name nobody registered produces both events, so a listener can pair each call with a
  // result.
  ASSERT_EQ(rec.events.size(), 2u);
  EXPECT_EQ(rec.events[0].first, "tool_call");
  EXPECT_EQ(dump_json(rec.events[0].second), R"({"run_id":"run-1","name":"read_files","args":{"path":"a"}})");
  EXPECT_EQ(rec.events[1].first, "tool_result");
  EXPECT_EQ(dump_json(rec.events[1].second),
            R"({"run_id":"run-1","name":"read_files","ok":false,"status":"failed","kind":"other","output":"","error":"未知工具：read_files"})");

  // The extension exists and has the tool, but is switched off.
  std::vector<Json> exts = {{{"name", "kit"}, {"enabled", 0}, {"manifest", {{"tools", {{{"name", "go"}}}}}}}};
  // A disabled extension, a name with no tool part, an extension not in the list and a tool the
  // manifest lacks must all end in the same error.
  for (const char* name : {"ext__kit__go", "ext__kit", "ext__other__go", "ext__kit__nope"}) {
    rec.events.clear();
    // Null arguments are passed on purpose; the call event must still show an empty object.
    r = execute_tool(ctx, name, nullptr, exts);
    EXPECT_EQ(r["error"], "未找到对应的扩展工具") << name;
    ASSERT_EQ(rec.events.size(), 2u);
    EXPECT_EQ(rec.events[0].second["args"], Json::object());
    EXPECT_EQ(rec.events[1].second["kind"], "extension");
    EXPECT_FALSE(rec.events[1].second.contains("data"));
  }
}

TEST(ExecuteTool, ExtensionRunnerAndItsFailure) {
  Recorder rec;
  test::TempDir tmp;
  ToolContext ctx = rec.ctx(tmp.path());
  std::vector<Json> exts = {{{"name", "kit"}, {"enabled", true}, {"manifest", {{"tools", {{{"name", "go"}}}}}}}};
  // The runner is a process-wide hook. This one echoes the extension and tool it was handed, which
  // proves that the name was split and looked up correctly.
  set_extension_runner([](const ToolContext&, const Json& ext, const Json& tool, const Json& args) -> ToolResult {
    if (args.contains("boom")) throw std::runtime_error("炸了");
    return ok(ext["name"].get<std::string>() + "/" + tool["name"].get<std::string>());
  });
  EXPECT_EQ(execute_tool(ctx, "ext__kit__go", {}, exts)["output"], "kit/go");
  EXPECT_EQ(execute_tool(ctx, "ext__kit__go", {{"boom", 1}}, exts)["error"], "扩展执行异常：炸了");
  // Takes the hook out again so that later tests in the same process do not run through it.
  set_extension_runner(nullptr);
}

TEST(ExecuteTool, ExceptionsBecomeFailures) {
  // Registrations last for the rest of the process. The test_ prefix is what lets the registry
  // test further down skip these names.
  register_tool("test_frame_denied", [](const ToolContext& c, const Json&) -> ToolResult {
    c.resolve("../../outside");
    return ok("unreachable");
  });
  register_tool("test_frame_fs_denied", [](const ToolContext&, const Json&) -> ToolResult {
    // A file system error is reported with its own text and without the prefix that other
    // exceptions get.
    throw fs::filesystem_error("cannot open", "/x", std::make_error_code(std::errc::permission_denied));
  });
  register_tool("test_frame_throws", [](const ToolContext&, const Json&) -> ToolResult {
    throw std::runtime_error("bad thing");
  });
  register_tool("test_frame_ok", [](const ToolContext& c, const Json& args) -> ToolResult {
    // The artifact is noted through the const context a handler receives and read back below
    // through ctx.artifacts.
    c.note_artifact("a.txt", "created");
    return ok("fine", {{"echo", args}});
  });
  Recorder rec;
  test::TempDir tmp;
  ToolContext ctx = rec.ctx(tmp.path());
  ToolResult r = execute_tool(ctx, "test_frame_denied", {});
  // rfind with position 0 is a starts-with test; the path after the prefix depends on the temp
  // folder and is not compared.
  EXPECT_EQ(r["error"].get<std::string>().rfind("路径在工作区之外：", 0), 0u);
  r = execute_tool(ctx, "test_frame_fs_denied", {});
  EXPECT_NE(r["error"].get<std::string>().find("cannot open"), std::string::npos);
  EXPECT_EQ(r["error"].get<std::string>().rfind("工具异常：", 0), std::string::npos);
  r = execute_tool(ctx, "test_frame_throws", {});
  EXPECT_EQ(r["error"], "工具异常：bad thing");
  // Drops the events of the three failing calls, so the indexes below refer to the successful one.
  rec.events.clear();
  r = execute_tool(ctx, "test_frame_ok", {{"v", 1}});
  EXPECT_EQ(r["output"], "fine");
  ASSERT_EQ(rec.events.size(), 2u);
  EXPECT_EQ(dump_json(rec.events[1].second),
            R"({"run_id":"run-1","name":"test_frame_ok","ok":true,"status":"success","kind":"other","output":"fine","error":"","data":{"echo":{"v":1}}})");
  ASSERT_EQ(ctx.artifacts->items().size(), 1u);
  EXPECT_EQ(ctx.artifacts->items()[0], Json({{"path", "a.txt"}, {"action", "created"}}));
}

namespace {
// Signal 0 delivers nothing and just checks that the pid exists. A process that has ended but was
// not yet reaped still counts as alive.
bool alive(int pid) { return ::kill(pid, 0) == 0; }
}  // namespace

TEST(RunProcesses, KillEndsTheWholeTree) {
  test::TempDir tmp;
  fs::path pidfile = tmp.path() / "grandchild.pid";
  std::string err;
  platform::SpawnSpec spec;
  // The shell starts a sleep in the background, writes that pid to the file and then waits, so
  // both parent and grandchild are running when the kill comes.
  spec.argv = {"/bin/sh", "-c", "sleep 60 & echo $! > '" + pidfile.string() + "'; wait"};
  auto child = platform::spawn_group(spec, &err);
  ASSERT_GT(child.pid, 0) << err;
  int grandchild = 0;
  // The file may not exist yet or may still be empty; the read then leaves 0 and it is opened
  // anew, for up to 200 tries of 10 ms, about two seconds.
  for (int i = 0; i < 200 && grandchild == 0; ++i) {
    std::ifstream in(pidfile);
    in >> grandchild;
    if (!grandchild) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Must be positive before alive() is used, because kill() with pid 0 addresses the caller's own
  // process group.
  ASSERT_GT(grandchild, 0);
  EXPECT_EQ(kill_run_processes("run-k"), 0);
  _track_proc("", child.pid);  // ignored
  _track_proc("run-k", child.pid);
  _track_proc("run-k", 999999);  // unknown pid: gone already counts as ended
  // Taken out again, so the count below comes from the real child alone.
  _untrack_proc("run-k", 999999);
  EXPECT_EQ(kill_run_processes("run-k"), 1);
  // A death by signal is reported as 128 plus the signal number, here 128 + 9 = 137. The status
  // can still be collected, so the kill above did not reap the child.
  EXPECT_EQ(platform::wait_child(child.pid, 5), 128 + SIGKILL);
  // The grandchild is not ours to wait for. After its parent dies another process reaps it, which
  // may take a moment, so its end is polled.
  for (int i = 0; i < 200 && alive(grandchild); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(alive(grandchild));
  // The first kill also emptied the entry for this run.
  EXPECT_EQ(kill_run_processes("run-k"), 0);
  platform::close_fd(child.stdout_fd);
  platform::close_fd(child.stderr_fd);
}

TEST(ProcGroup, OutputPipesCwdEnvAndMissingProgram) {
  test::TempDir tmp;
  platform::SpawnSpec spec;
  // The program is given without a slash, so it has to be found through the search path. Each
  // command checks one field of the spec or the exit status.
  spec.argv = {"sh", "-c", "pwd; echo $QIVA_X; echo oops >&2; exit 3"};
  spec.cwd = tmp.path().string();
  spec.env = {"QIVA_X=hello"};
  spec.merge_stderr = true;
  std::string err;
  auto c = platform::spawn_group(spec, &err);
  ASSERT_GT(c.pid, 0) << err;
  // With merged output there is no second pipe; -1 marks the absent descriptor.
  EXPECT_EQ(c.stderr_fd, -1);
  std::string out;
  char buf[256];
  // Reading goes on to end of file before the wait: a child that fills the pipe blocks until
  // someone reads, so waiting first could hang on longer output.
  ssize_t n;
  while ((n = ::read(c.stdout_fd, buf, sizeof buf)) > 0) out.append(buf, size_t(n));
  EXPECT_EQ(platform::wait_child(c.pid, 5), 3);
  EXPECT_EQ(out, fs::canonical(tmp.path()).string() + "\nhello\noops\n");
  platform::close_fd(c.stdout_fd);
  // A program that cannot be started is reported to the caller as pid -1 with a message naming it,
  // not as a child that exits with an error.
  spec.argv = {"/no/such/program"};
  auto bad = platform::spawn_group(spec, &err);
  EXPECT_EQ(bad.pid, -1);
  EXPECT_EQ(err.rfind("spawn(/no/such/program): ", 0), 0u) << err;
}

TEST(Registry, BuiltinToolsAreCatalogueTools) {
  auto names = registered_tools();
  for (const char* expected : {"list_files", "write_file", "run_command", "web_fetch"})
    EXPECT_NE(std::find(names.begin(), names.end(), expected), names.end()) << expected;
  // Each built-in handler needs a kind in the catalogue. Names with the test_ prefix come from the
  // tests above and are passed over, whether or not those ran first.
  for (const auto& n : names)
    if (n.rfind("test_", 0) != 0) EXPECT_EQ(TOOL_KINDS.count(n), 1u) << n;
}
