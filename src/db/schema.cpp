// Schema creation, column and settings migrations, and first-run records.
#include "config/paths.h"
#include "core/clock.h"
#include "core/ids.h"
#include "db/models.h"
#include "db/settings_row.h"
#include "db/store.h"

namespace qiva::db {

// Each statement has IF NOT EXISTS, so the script can run at every start. It does not alter a
// table that already exists, which is why init_db calls ensure_columns afterwards. The sessions
// column last_prompt_tokens is not declared here and comes from that step even in a new store.
const char* schema_sql() {
  return R"SQL(
CREATE TABLE IF NOT EXISTS settings (key TEXT PRIMARY KEY, value TEXT);
CREATE TABLE IF NOT EXISTS projects (
  id TEXT PRIMARY KEY, name TEXT, root TEXT, created_at REAL, updated_at REAL,
  pinned INTEGER DEFAULT 0);
CREATE TABLE IF NOT EXISTS sessions (
  id TEXT PRIMARY KEY, project_id TEXT, title TEXT, mode TEXT, model_id TEXT,
  summary TEXT, created_at REAL, updated_at REAL, pinned INTEGER DEFAULT 0,
  compressed_upto INTEGER DEFAULT 0);
CREATE TABLE IF NOT EXISTS messages (
  id INTEGER PRIMARY KEY AUTOINCREMENT, session_id TEXT, role TEXT, content TEXT,
  meta TEXT, created_at REAL);
CREATE TABLE IF NOT EXISTS memories (
  id TEXT PRIMARY KEY, project_id TEXT, scope TEXT, content TEXT, tags TEXT, created_at REAL);
CREATE TABLE IF NOT EXISTS audit (
  id INTEGER PRIMARY KEY AUTOINCREMENT, ts REAL, action TEXT, target TEXT, detail TEXT,
  status TEXT, session_id TEXT, project_id TEXT, actor TEXT);
CREATE TABLE IF NOT EXISTS schedules (
  id TEXT PRIMARY KEY, name TEXT, prompt TEXT, project_id TEXT, interval_minutes INTEGER,
  daily_at TEXT, enabled INTEGER, last_run REAL, next_run REAL, last_status TEXT,
  created_at REAL);
CREATE TABLE IF NOT EXISTS notes (
  id TEXT PRIMARY KEY, title TEXT, content TEXT, project_id TEXT, session_id TEXT,
  audio_path TEXT, created_at REAL, updated_at REAL);
CREATE TABLE IF NOT EXISTS extensions (
  id TEXT PRIMARY KEY, name TEXT, version TEXT, description TEXT, path TEXT,
  manifest_json TEXT, enabled INTEGER, installed_at REAL);
CREATE TABLE IF NOT EXISTS models (
  id TEXT PRIMARY KEY, name TEXT, base_url TEXT, api_key TEXT, model TEXT, priority INTEGER,
  is_default INTEGER, updated_at REAL, context_window INTEGER DEFAULT 0,
  reasoning_effort TEXT DEFAULT '', supports_vision INTEGER DEFAULT 0,
  reasoning_efforts TEXT DEFAULT '');
CREATE TABLE IF NOT EXISTS runs (
  id TEXT PRIMARY KEY, session_id TEXT, project_id TEXT, mode TEXT, prompt TEXT, status TEXT,
  plan_json TEXT, agents_json TEXT, created_at REAL, updated_at REAL);
CREATE INDEX IF NOT EXISTS idx_messages_session ON messages(session_id, id);
CREATE INDEX IF NOT EXISTS idx_runs_session ON runs(session_id, created_at);
)SQL";
}

void ensure_columns(Connection& c, const std::string& table,
                    const std::vector<std::pair<std::string, std::string>>& columns) {
  std::vector<std::string> have;
  for (const auto& r : c.rows("PRAGMA table_info(" + table + ")"))
    have.push_back(r["name"].get<std::string>());
  for (const auto& [name, decl] : columns)
    if (std::find(have.begin(), have.end(), name) == have.end())
      c.exec_script("ALTER TABLE " + table + " ADD COLUMN " + name + " " + decl);
}

static long long as_int(const Json& v) { return to_int(v).value_or(0); }

// Brings stored settings up to revision 3. Without a settings row it does nothing and creates
// none.
static void migrate_settings(Connection& c) {
  auto stored = read_settings_value(c);
  if (!stored) return;
  Json rec = parse_json_or(*stored, Json::object());
  // Text that holds no JSON object is replaced by an empty one; it then counts as revision 0 and
  // is written back with just the migrated fields.
  if (!rec.is_object()) rec = Json::object();
  long long rev = rec.contains("ui_revision") ? as_int(rec["ui_revision"]) : 0;
  bool changed = false;
  // The steps add up: revision 0 or 1 runs both, revision 2 only the second, and 3 or above
  // neither, which also skips the write.
  if (rev < 2) {
    rec["theme"] = "light";
    changed = true;
  }
  if (rev < 3) {
    rec["allow_outside_workspace"] = true;
    changed = true;
  }
  if (changed) {
    // The stamp keeps the next start from resetting values changed since. A new step needs a
    // higher number both in its condition and here.
    rec["ui_revision"] = 3;
    write_settings_value(c, dump_json(rec));
  }
}

static const char* WELCOME_TEXT =
    "你好，我是 Qiva。把目标交给我——我会先规划、再执行，所有敏感操作都会征求你的批准。\n\n"
    "当前处于 **离线命令模式**（尚未配置模型）。你可以打开「设置 → 模型」接入任意 OpenAI "
    "兼容模型，也可以直接用自然语言让我读取文件、搜索代码、运行测试。";

static void first_run_records(Connection& c, const std::string& workspace) {
  // The test is for any project at all, so a store whose projects were all deleted gets these
  // records again at the next init_db.
  if (c.scalar("SELECT COUNT(*) FROM projects") > 0) return;
  double t = now();
  c.exec("INSERT INTO projects (id, name, root, created_at, updated_at, pinned) VALUES (?,?,?,?,?,0)",
         {"proj-default", "Qiva 工作区", workspace, t, t});
  std::string sid = new_id("sess-", 12);
  // Columns left out here, such as pinned and compressed_upto, take their declared defaults.
  c.exec("INSERT INTO sessions (id, project_id, title, mode, model_id, summary, created_at, updated_at)"
         " VALUES (?,?,?,?,?,?,?,?)",
         {sid, "proj-default", "新的对话", "plan", "", "", t, t});
  c.exec("INSERT INTO messages (session_id, role, content, meta, created_at) VALUES (?,?,?,?,?)",
         {sid, "assistant", WELCOME_TEXT, R"({"kind": "welcome"})", t});
}

// Prepares the folders, then does all schema and data work in one transaction. The order matters:
// tables must exist before columns are added, and the columns before apply_model_presets fills
// them.
void init_db() {
  Json layout = config::ensure_layout();
  Connection c = connect();
  transaction(c, [&] {
    c.exec_script(schema_sql());
    ensure_columns(c, "sessions",
                   {{"compressed_upto", "INTEGER DEFAULT 0"}, {"last_prompt_tokens", "INTEGER DEFAULT 0"}});
    ensure_columns(c, "projects", {{"pinned", "INTEGER DEFAULT 0"}});
    ensure_columns(c, "models",
                   {{"context_window", "INTEGER DEFAULT 0"},
                    {"reasoning_effort", "TEXT DEFAULT ''"},
                    {"supports_vision", "INTEGER DEFAULT 0"},
                    {"reasoning_efforts", "TEXT DEFAULT ''"}});
    apply_model_presets(c);
    migrate_settings(c);
    first_run_records(c, layout["workspace"].get<std::string>());
    // Matches the whole name, so a project called anything else keeps its name, and a repeated run
    // finds nothing to change.
    c.exec("UPDATE projects SET name = ? WHERE name = ?", {"Qiva 工作区", "Hestan 工作区"});
    if (config::is_packaged()) {
      std::string legacy = config::legacy_data_dir().string();
      std::string current = config::default_data_dir().string();
      // Swaps the leading folder of project roots. With legacy "/a/old" (length 6) and current
      // "/a/new", the root "/a/old/workspace" passes the test on its first 6 characters; substr
      // from 7 gives "/workspace", so the result is "/a/new/workspace". The + 1 is there because
      // substr counts from 1.
      c.exec("UPDATE projects SET root = ? || substr(root, ?) WHERE substr(root, 1, ?) = ?",
             {current, static_cast<long long>(legacy.size()) + 1, static_cast<long long>(legacy.size()),
              legacy});
    }
  });
}

}  // namespace qiva::db
