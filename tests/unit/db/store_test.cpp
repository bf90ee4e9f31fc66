/*
 * Tests the database layer from first start to everyday records. init_db builds the schema,
 * upgrades older databases and settings, and adds starter records when there are no projects; the
 * record functions then create, list, update and delete rows. Many cases break or age the stored
 * data through a direct connection and then check what the public functions return. Those that
 * depend on time order call tick_clock first.
 */
#include <gtest/gtest.h>

#include "config/settings.h"
#include "core/clock.h"
#include "core/text.h"
#include "db/records.h"
#include "db/settings_row.h"
#include "db/store.h"
#include "support/store_fixture.h"

using namespace qiva;
using qiva::test::StoreTest;
namespace fs = std::filesystem;

class Store : public StoreTest {
 protected:
  // A clock that moves one second per call, so orders by time are exact.
  void tick_clock() {
    // t lives inside the lambda, so each reading gives a later time. It starts ahead of the
    // present, which makes new records sort after those the fixture created with the real clock.
    qiva::set_clock_for_tests([t = 2000000000.0]() mutable { return t += 1.0; });
  }
  // Runs for tests that never stepped the clock too, which is harmless and keeps a replaced clock
  // from leaking.
  void TearDown() override { qiva::set_clock_for_tests(nullptr); }
};

TEST_F(Store, FreshStoreHasSchemaAndFirstRunRecords) {
  auto c = db::connect();
  // Ordering by rowid gives the order of creation, so the list below also fixes the sequence in
  // which the schema makes its tables. SQLite's internal tables are filtered out.
  auto tables = c.rows("SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%' ORDER BY rowid");
  std::vector<std::string> names;
  for (auto& t : tables) names.push_back(t["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"settings", "projects", "sessions", "messages", "memories", "audit",
                                             "schedules", "notes", "extensions", "models", "runs"}));
  EXPECT_EQ(c.scalar("SELECT COUNT(*) FROM sqlite_master WHERE type='index' AND name LIKE 'idx_%'"), 2);
  auto projects = db::list_projects();
  ASSERT_EQ(projects.size(), 1u);
  EXPECT_EQ(projects[0]["id"], "proj-default");
  EXPECT_EQ(projects[0]["name"], "Qiva 工作区");
  // The data folder may be reached through a symbolic link. The stored root is the resolved path,
  // so the expected one has to be resolved as well.
  EXPECT_EQ(projects[0]["root"], (fs::canonical(data()) / "workspace").string());
  auto sessions = db::list_sessions("proj-default");
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0]["title"], "新的对话");
  EXPECT_EQ(sessions[0]["mode"], "plan");
  EXPECT_EQ(sessions[0]["last_prompt_tokens"], 0);
  auto msgs = db::list_messages(sessions[0]["id"]);
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0]["role"], "assistant");
  EXPECT_EQ(msgs[0]["meta"], Json({{"kind", "welcome"}}));
  EXPECT_TRUE(msgs[0]["content"].get<std::string>().starts_with("你好，我是 Qiva。"));
  EXPECT_NE(msgs[0]["content"].get<std::string>().find("\n\n当前处于 **离线命令模式**"), std::string::npos);
  // A new store gets no settings row; defaults are supplied on reading, so later changes to them
  // reach users who never saved.
  EXPECT_EQ(c.scalar("SELECT COUNT(*) FROM settings"), 0);

  // init_db runs on each start, so a second call must not add another project, session or welcome
  // message.
  db::init_db();
  EXPECT_EQ(db::list_projects().size(), 1u);
  EXPECT_EQ(db::stats()["messages"], 1);
  EXPECT_EQ(db::stats()["sessions"], 1);
}

// Does not use the fixture, because the old database has to be on disk before init_db runs for the
// first time.
TEST(StoreMigration, OldSessionsTableGainsColumns) {
  test::TempDir dir;
  test::ScopedEnv env("QIVA_DATA_DIR", (dir.path() / "data").string());
  fs::create_directories(dir.path() / "data");
  {
    // The tables below lack columns that the current code reads: compressed_upto and
    // last_prompt_tokens in sessions, pinned in projects. The inner block closes this connection
    // before init_db opens the file.
    db::Connection c((dir.path() / "data" / "qiva.db").string());
    c.exec_script(
        "CREATE TABLE sessions (id TEXT PRIMARY KEY, project_id TEXT, title TEXT, mode TEXT, model_id TEXT,"
        " summary TEXT, created_at REAL, updated_at REAL, pinned INTEGER DEFAULT 0);"
        "INSERT INTO sessions (id, project_id, title) VALUES ('sess-old', 'p', 't');"
        "CREATE TABLE projects (id TEXT PRIMARY KEY, name TEXT, root TEXT, created_at REAL, updated_at REAL);"
        "INSERT INTO projects VALUES ('proj-x', 'Hestan 工作区', '/r', 1, 1);");
  }
  db::init_db();
  Json s = db::get_session("sess-old");
  // Existing rows read 0 in the added columns, not null, so callers can use them as numbers.
  EXPECT_EQ(s["compressed_upto"], 0);
  EXPECT_EQ(s["last_prompt_tokens"], 0);
  auto projects = db::list_projects();
  ASSERT_EQ(projects.size(), 1u);  // not empty: no first-run records
  // The default name from the older program is replaced, while the project keeps its id.
  EXPECT_EQ(projects[0]["name"], "Qiva 工作区");
  EXPECT_EQ(projects[0]["pinned"], 0);
}

// Without a revision the migration overrides theme and allow_outside_workspace, keeps other keys
// such as x, and records revision 3. That mark stops the next start from overriding a choice the
// user made since.
TEST_F(Store, SettingsMigrationSetsRevisionOnce) {
  {
    auto c = db::connect();
    db::write_settings_value(c, R"({"theme": "dark", "allow_outside_workspace": false, "x": 1})");
  }
  db::init_db();
  auto c = db::connect();
  Json stored = parse_json_or(*db::read_settings_value(c), nullptr);
  EXPECT_EQ(stored, Json({{"theme", "light"}, {"allow_outside_workspace", true}, {"x", 1}, {"ui_revision", 3}}));
  db::write_settings_value(c, R"({"theme": "dark", "ui_revision": 3})");
  db::init_db();
  // Compared as text, spacing included: a row already at revision 3 is not even written again.
  EXPECT_EQ(*db::read_settings_value(c), R"({"theme": "dark", "ui_revision": 3})");
}

// Broken text is handled as an empty object, so the result holds just the migrated keys. Defaults
// are not written out here; reading adds them.
TEST_F(Store, UnparsableSettingsReplacedByMigration) {
  {
    auto c = db::connect();
    db::write_settings_value(c, "{oops");
  }
  db::init_db();
  auto c = db::connect();
  EXPECT_EQ(parse_json_or(*db::read_settings_value(c), nullptr),
            Json({{"theme", "light"}, {"allow_outside_workspace", true}, {"ui_revision", 3}}));
}

TEST_F(Store, ProjectOrderAndPinning) {
  tick_clock();
  Json a = db::create_project("A", "/a");
  Json b = db::create_project("B", "/b");
  // Lists afresh on each call, so the same helper shows the order before and after pinning.
  auto ids = [] {
    std::vector<std::string> out;
    for (auto& p : db::list_projects()) out.push_back(p["id"]);
    return out;
  };
  // Newest first while nothing is pinned; pinning then lifts proj-default over both newer
  // projects.
  EXPECT_EQ(ids(), (std::vector<std::string>{b["id"], a["id"], "proj-default"}));
  db::set_project_pinned("proj-default", true);
  EXPECT_EQ(ids(), (std::vector<std::string>{"proj-default", b["id"], a["id"]}));
  EXPECT_EQ(db::get_project("proj-default")["updated_at"], db::list_projects()[0]["updated_at"]);
  Json before = db::get_project(a["id"]);
  db::set_project_pinned(a["id"], true);
  // Pinning leaves the time alone, so it does not pass for recent activity and unpinning returns
  // the project to its old place.
  EXPECT_EQ(db::get_project(a["id"])["updated_at"], before["updated_at"]);
  // An unknown id gives a null value, not an exception, so callers have to test for it.
  EXPECT_TRUE(db::get_project("proj-nope").is_null());
}

// Deletion covers the project and its sessions but not the messages in them. Those rows stay
// without an owner and still count in the statistics.
TEST_F(Store, DeleteProjectKeepsMessages) {
  Json p = db::create_project("P", "/p");
  Json s = db::create_session(p["id"]);
  db::add_message(s["id"], "user", "hi");
  // Taken after the message is added, so it includes that message as well as the welcome text.
  long long before = db::stats()["messages"];
  db::delete_project(p["id"]);
  EXPECT_TRUE(db::get_project(p["id"]).is_null());
  EXPECT_TRUE(db::get_session(s["id"]).is_null());
  EXPECT_EQ(db::stats()["messages"], before);
}

TEST_F(Store, UpdateSessionFieldRules) {
  tick_clock();
  Json p = db::create_project("P", "/p");
  Json s1 = db::create_session(p["id"]);
  Json s2 = db::create_session(p["id"], "second", "auto", "model-1");
  EXPECT_EQ(s2["mode"], "auto");
  EXPECT_EQ(db::list_sessions(p["id"])[0]["id"], s2["id"]);
  Json before = db::get_session(s1["id"]);
  // Neither field may be changed this way. With no permitted field left the call does nothing, and
  // the comparison of the full record proves that updated_at did not move either.
  db::update_session(s1["id"], {{"project_id", "other"}, {"created_at", 1}});
  EXPECT_EQ(db::get_session(s1["id"]), before);
  // Unknown keys are skipped one by one and do not cancel the rest of the update.
  db::update_session(s1["id"], {{"pinned", 1}, {"title", "renamed"}, {"bogus", 2}});
  Json after = db::get_session(s1["id"]);
  EXPECT_EQ(after["pinned"], 1);
  EXPECT_EQ(after["title"], "renamed");
  EXPECT_GT(after["updated_at"].get<double>(), before["updated_at"].get<double>());
  // s1 was behind s2 before; now it is pinned and also the more recently updated of the two.
  EXPECT_EQ(db::list_sessions(p["id"])[0]["id"], s1["id"]);
}

TEST_F(Store, ListMessagesLimitAndSince) {
  Json s = db::create_session("proj-default");
  std::vector<long long> ids;
  for (int i = 1; i <= 5; ++i) ids.push_back(db::add_message(s["id"], "user", "m" + std::to_string(i)));
  // The limit selects the newest rows, but they come back oldest first: of m1 to m5 a limit of 2
  // gives m4, then m5.
  auto two = db::list_messages(s["id"], 2);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0]["content"], "m4");
  EXPECT_EQ(two[1]["content"], "m5");
  // The given id is excluded. ids[3] belongs to m4, so only m5 follows; a caller can pass the last
  // id it has seen.
  auto since = db::list_messages(s["id"], 500, ids[3]);
  ASSERT_EQ(since.size(), 1u);
  EXPECT_EQ(since[0]["content"], "m5");
  // A message stored without meta reads as an empty object, not null.
  EXPECT_EQ(since[0]["meta"], Json::object());
  std::vector<std::string> keys;
  for (auto it = since[0].begin(); it != since[0].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "role", "content", "meta", "created_at"}));
}

TEST_F(Store, UnparsableJsonColumnsReadEmpty) {
  Json s = db::create_session("proj-default");
  db::add_message(s["id"], "user", "x");
  Json run = db::create_run(s["id"], "proj-default", "auto", "do it");
  {
    auto c = db::connect();
    // Damages the columns directly, as the record functions take JSON values and would not write
    // such text.
    c.exec("UPDATE messages SET meta = '{broken' WHERE session_id = ?", {s["id"]});
    c.exec("UPDATE runs SET agents_json = 'nope' WHERE id = ?", {run["id"]});
  }
  EXPECT_EQ(db::list_messages(s["id"])[0]["meta"], Json::object());
  auto runs = db::list_runs();
  ASSERT_EQ(runs.size(), 1u);
  // Each column falls back to its own empty shape: an object for meta and plan_json, an array for
  // agents_json. One bad row therefore cannot fail a whole listing.
  EXPECT_EQ(runs[0]["plan_json"], Json::object());
  EXPECT_EQ(runs[0]["agents_json"], Json::array());
}

// At start-up no earlier run can still be going, so runs without an end are marked. Of the four
// here one is done, which leaves 3 to change.
TEST_F(Store, RunsUpdateAndInterruption) {
  tick_clock();
  Json s = db::create_session("proj-default");
  std::vector<std::string> ids;
  for (int i = 0; i < 4; ++i) ids.push_back(db::create_run(s["id"], "proj-default", "auto", "p")["id"]);
  db::update_run(ids[3], "done", Json({{"goal", "g"}}), Json::array({{{"name", "a"}}}));
  EXPECT_EQ(db::mark_interrupted_runs(), 3);
  auto runs = db::list_runs("proj-default");
  ASSERT_EQ(runs.size(), 4u);
  // Newest first, and the finished run was also the last one created.
  EXPECT_EQ(runs[0]["id"], ids[3]);
  EXPECT_EQ(runs[0]["status"], "done");
  EXPECT_EQ(runs[0]["plan_json"]["goal"], "g");
  EXPECT_EQ(runs[0]["agents_json"][0]["name"], "a");
  EXPECT_EQ(runs[1]["status"], "interrupted");
  // An empty project id means every project, and the limit applies to that combined list.
  EXPECT_EQ(db::list_runs("", 2).size(), 2u);
  EXPECT_EQ(db::list_runs("proj-other").size(), 0u);
  // Marked runs no longer count as unfinished, so repeating the call changes nothing.
  EXPECT_EQ(db::mark_interrupted_runs(), 0);
}

// The detail is cut by characters, not bytes: 5000 three-byte characters become 2000, which still
// take 6000 bytes, and none is split.
TEST_F(Store, AuditCutsDetailAndFilters) {
  std::string detail;
  for (int i = 0; i < 5000; ++i) detail += "审";
  db::add_audit("write_file", "a.txt", detail, "ok", "s1", "p1");
  db::add_audit("model", "m", "d", "ok", "", "", "user");
  auto all = db::list_audit();
  ASSERT_EQ(all.size(), 2u);
  // The latest entry comes first, so the long detail is at index 1.
  EXPECT_EQ(all[0]["action"], "model");
  EXPECT_EQ(all[0]["actor"], "user");
  EXPECT_EQ(text::length(all[1]["detail"].get<std::string>()), 2000u);
  // The first call named no actor, so the default "agent" was stored.
  EXPECT_EQ(all[1]["actor"], "agent");
  // The entry without a project is left out when a project is given.
  EXPECT_EQ(db::list_audit(200, "p1").size(), 1u);
  EXPECT_EQ(db::list_audit(1).size(), 1u);
}

TEST_F(Store, StatsAndPathsKeys) {
  Json st = db::stats();
  std::vector<std::string> keys;
  for (auto it = st.begin(); it != st.end(); ++it) keys.push_back(it.key());
  // Compared as an ordered list, so a new counter or a changed order has to be entered here too.
  EXPECT_EQ(keys, (std::vector<std::string>{"sessions", "messages", "memories", "audit", "models", "extensions"}));
  Json paths = db::workspace_paths();
  // Resolved in the same way as the project root, since the data folder may be a link.
  EXPECT_EQ(paths["db"], (fs::canonical(data()) / "qiva.db").string());
  EXPECT_EQ(paths.size(), 6u);
}
