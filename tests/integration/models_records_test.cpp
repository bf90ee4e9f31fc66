// The model routes, memories, audit, notes, recordings and minutes over
// HTTP, with a scripted model server standing in for the endpoints.
#include <gtest/gtest.h>

#include "core/text.h"
#include "db/connection.h"
#include "fixtures/fake_model_server.h"
#include "support/qiva_process.h"

using namespace qiva;
using qiva::test::QivaProcess;
namespace fs = std::filesystem;

// The process is a plain member, so each test starts its own service and none sees the records of
// another.
class ModelsRecords : public ::testing::Test {
 protected:
  QivaProcess q;
  // Fills in a context window when the body has none, because the route refuses to save a model
  // without one. Tests of that refusal post directly instead.
  Json add_model(Json body) {
    if (!body.contains("context_window")) body["context_window"] = 8192;
    return q.post("/api/models", body).json();
  }
  // Filters the rows here and keeps the order of the route, which is newest first: index 0 is the
  // latest row of that action.
  std::vector<Json> audit_of(const std::string& action) {
    std::vector<Json> out;
    Json audit = q.get("/api/audit").json()["audit"];
    for (auto& a : audit)
      if (a["action"] == action) out.push_back(a);
    return out;
  }
};

TEST_F(ModelsRecords, SaveListSwitchDeleteActivate) {
  ASSERT_TRUE(q.ready());
  EXPECT_EQ(q.post("/api/models", {{"model", "m"}}).json(),
            Json({{"ok", false}, {"error", "请填写该模型的上下文长度（必填，正整数，单位为 tokens）"}}));
  // The "official-" prefix alone is enough for the refusal; no such model has been stored.
  EXPECT_EQ(q.post("/api/models", {{"id", "official-x"}, {"context_window", 5}}).json()["error"],
            "官方内置模型不可编辑（密钥与接口由服务端托管）");
  EXPECT_EQ(q.post("/api/models", {{"model", "m"}, {"context_window", 9}, {"priority", "first"}}).status, 500);
  EXPECT_EQ(q.post_raw("/api/models", "{nope", "application/json").status, 500);
  // None of the refused or failed saves above left a record behind.
  EXPECT_EQ(q.get("/api/models").json()["models"], Json::array());

  Json saved = add_model({{"name", "Main"}, {"model", "gpt-x"}, {"api_key", "sk-very-secret"},
                          {"base_url", "http://h/v1"}, {"reasoning_efforts", "low,high"}, {"is_default", true}});
  ASSERT_EQ(saved["ok"], true);
  Json m = saved["model"];
  // The key is not sent back; "api_key_set" is how a client learns that one is stored.
  EXPECT_EQ(m["api_key"], "");
  EXPECT_EQ(m["api_key_set"], true);
  EXPECT_EQ(m["reasoning_efforts"], Json({"low", "high"}));
  // No current effort was given, so the first of the list is taken.
  EXPECT_EQ(m["reasoning_effort"], "low");
  EXPECT_EQ(m["is_default"], true);
  std::string mid = m["id"];
  EXPECT_EQ(mid.size(), 14u);
  // Saving with "is_default" also makes the model the active one, without a call to activate.
  EXPECT_EQ(q.get("/api/settings").json()["settings"]["active_model"], mid);
  EXPECT_EQ(q.get("/api/bootstrap").json()["models"][0]["id"], mid);
  ASSERT_FALSE(audit_of("model").empty());
  EXPECT_EQ(audit_of("model")[0]["detail"], "保存模型 gpt-x");

  // No plain key in the store file or its journal.
  for (const char* f : {"qiva.db", "qiva.db-wal"})
    EXPECT_EQ(test::read_file(q.data_dir() / f).find("sk-very-secret"), std::string::npos) << f;
  EXPECT_EQ(q.log_text().find("sk-very-secret"), std::string::npos);

  Json sw = q.post("/api/models/" + mid + "/effort", {{"effort", "high"}}).json();
  EXPECT_EQ(sw["model"]["reasoning_effort"], "high");
  // An effort outside the saved list is refused and adds no audit row, as the two rows compared
  // below follow each other directly.
  EXPECT_EQ(q.post("/api/models/" + mid + "/effort", {{"effort", "max"}}).json(),
            Json({{"ok", false}, {"error", "该思考档位未在模型设置中勾选"}}));
  // A body without an effort goes back to the default and is recorded as a switch of its own.
  q.post("/api/models/" + mid + "/effort", Json::object());
  auto switches = audit_of("model");
  EXPECT_EQ(switches[0]["detail"], "思考强度切换为 默认");
  EXPECT_EQ(switches[0]["actor"], "user");
  EXPECT_EQ(switches[1]["detail"], "思考强度切换为 high");

  EXPECT_EQ(q.post("/api/models/activate", {{"id", "model-none"}}).json(), Json({{"ok", false}, {"error", "模型不存在"}}));
  // An empty id is valid and clears the active model, unlike an unknown id.
  EXPECT_EQ(q.post("/api/models/activate", {{"id", ""}}).json(), Json({{"ok", true}, {"active_model", ""}}));
  EXPECT_EQ(q.post("/api/models/activate", {{"id", mid}}).json()["active_model"], mid);
  EXPECT_EQ(q.del("/api/models/official-a").json(), Json({{"ok", false}, {"error", "官方内置模型不可删除"}}));
  EXPECT_EQ(q.del("/api/models/" + mid).json(), Json({{"ok", true}}));
  EXPECT_EQ(q.get("/api/models").json()["models"], Json::array());
}

TEST_F(ModelsRecords, ConnectionTest) {
  test::FakeModelServer fake;
  fake.push(test::text_reply(std::string(300, 'x')));
  Json ok = q.post("/api/models/test", {{"base_url", fake.base_url()}, {"api_key", "k"}, {"model", "m"}}).json();
  // The reply of 300 characters is cut to its first 120.
  EXPECT_EQ(ok, Json({{"ok", true}, {"reply", std::string(120, 'x')}}));
  ASSERT_EQ(fake.request_count(), 1u);
  Json req = fake.requests()[0].json;
  EXPECT_EQ(req["messages"], Json::parse(R"([{"role":"user","content":"只回复：连接正常"}])"));
  EXPECT_EQ(req["max_tokens"], 128);

  // An empty reply still proves the connection, so the route answers with a fixed text in its
  // place.
  fake.push(test::text_reply(""));
  EXPECT_EQ(q.post("/api/models/test", {{"base_url", fake.base_url()}, {"api_key", "k"}, {"model", "m"}}).json()["reply"],
            "连接正常");
  fake.push(test::Reply::http_error(401, R"({"error":{"message":"bad key"}})"));
  Json bad = q.post("/api/models/test", {{"base_url", fake.base_url()}, {"api_key", "k"}, {"model", "m"}}).json();
  EXPECT_EQ(bad["ok"], false);
  EXPECT_FALSE(bad["error"].get<std::string>().empty());
  EXPECT_EQ(q.post("/api/models/test", {{"id", "official-q"}}).json()["error"],
            "官方内置模型由 Qiva 云端托管，密钥与接口不可见，也无需测试");

  // A stored record supplies what the body leaves out (its key among them).
  Json saved = add_model({{"model", "stored-m"}, {"api_key", "sk-stored"}, {"base_url", fake.base_url()}});
  fake.push(test::text_reply("pong"));
  // Only the id is sent, so the address, model name and key must all come from the store.
  Json viaStored = q.post("/api/models/test", {{"id", saved["model"]["id"]}}).json();
  EXPECT_EQ(viaStored, Json({{"ok", true}, {"reply", "pong"}}));
  auto last = fake.requests().back();
  EXPECT_EQ(last.json["model"], "stored-m");
  EXPECT_EQ(last.header("Authorization"), "Bearer sk-stored");
}

TEST_F(ModelsRecords, MemoriesAndAudit) {
  // Content is trimmed before the check for empty, so blanks alone are refused. The next save
  // shows the trimmed text being stored.
  EXPECT_EQ(q.post("/api/memories", {{"content", "   "}}).json(), Json({{"ok", false}, {"error", "记忆内容为空"}}));
  Json m = q.post("/api/memories", {{"content", "  部署用 make deploy  "}, {"project_id", "proj-default"}}).json();
  ASSERT_EQ(m["ok"], true);
  EXPECT_EQ(m["memory"]["content"], "部署用 make deploy");
  EXPECT_EQ(m["memory"]["scope"], "project");
  q.post("/api/memories", {{"content", "global one"}, {"project_id", "other"}, {"scope", "global"}});
  // The global memory was saved under another project and is not listed here; a request without a
  // project lists both.
  EXPECT_EQ(q.get("/api/memories?project_id=proj-default").json()["memories"].size(), 1u);
  EXPECT_EQ(q.get("/api/memories").json()["memories"].size(), 2u);
  EXPECT_EQ(q.del("/api/memories/" + m["memory"]["id"].get<std::string>()).json(), Json({{"ok", true}}));
  EXPECT_EQ(q.get("/api/memories").json()["memories"].size(), 1u);

  {
    // Writes rows straight into the store of the running service, which is quicker than causing
    // 520 audited actions. The block closes the connection before the queries.
    db::Connection c((q.data_dir() / "qiva.db").string());
    for (int i = 0; i < 520; ++i)
      c.exec("INSERT INTO audit (ts, action, target, detail, status, session_id, project_id, actor)"
             " VALUES (?, 'x', 't', 'd', 'ok', '', ?, 'agent')",
             {i, i < 3 ? "proj-a" : ""});
  }
  // A limit above 500 is lowered to 500 and not refused, while 0 really means no rows.
  EXPECT_EQ(q.get("/api/audit?limit=10000").json()["audit"].size(), 500u);
  EXPECT_EQ(q.get("/api/audit?limit=0").json()["audit"].size(), 0u);
  // The three rows are the oldest of the 520. With newest first and at most 500 returned, finding
  // them shows that the project filter applies before the limit.
  EXPECT_EQ(q.get("/api/audit?project_id=proj-a").json()["audit"].size(), 3u);
  // A limit that is not a number fails validation with 422, not with the 500 that a bad model body
  // gets.
  EXPECT_EQ(q.get("/api/audit?limit=x").status, 422);
}

TEST_F(ModelsRecords, NotesAndRecordings) {
  Json n = q.post("/api/notes", {{"content", "会议内容"}, {"project_id", "proj-default"}}).json();
  ASSERT_EQ(n["ok"], true);
  EXPECT_EQ(n["note"]["title"], "未命名的速记");
  EXPECT_EQ(q.get("/api/notes?project_id=proj-default").json()["notes"].size(), 1u);

  EXPECT_EQ(q.post("/api/notes/audio", {{"data", ""}}).json(), Json({{"ok", false}, {"error", "没有音频数据"}}));
  // Five characters can't be valid base64. The decoding has to fail before a file is written,
  // since the directory must still be empty.
  EXPECT_EQ(q.post("/api/notes/audio", {{"data", "abcde"}}).status, 500);
  EXPECT_TRUE(fs::is_empty(q.data_dir() / "recordings"));
  // The data URL prefix is not part of the audio, and the requested ".exe" is not used: the file
  // is stored and served as ".webm".
  Json rec = q.post("/api/notes/audio", {{"data", "data:audio/webm;base64,aGVsbG8="}, {"suffix", ".exe"},
                                         {"session_id", "sess-1"}})
                 .json();
  ASSERT_EQ(rec["ok"], true);
  EXPECT_TRUE(rec["url"].get<std::string>().starts_with("/api/audio/rec-"));
  EXPECT_TRUE(rec["url"].get<std::string>().ends_with(".webm"));
  EXPECT_EQ(rec["transcribed"], false);
  EXPECT_EQ(rec["notice"], "录音已保存；自动语音转写未内置，请在速记中补充文字后生成纪要。");
  auto served = q.get(rec["url"]);
  EXPECT_EQ(served.status, 200);
  EXPECT_EQ(served.body, "hello");
  EXPECT_NE(served.header("Content-Type").find("audio/webm"), std::string::npos);
  auto voice = audit_of("voice");
  // Exactly one row, so the two failed uploads were not recorded.
  ASSERT_EQ(voice.size(), 1u);
  EXPECT_EQ(voice[0]["session_id"], "sess-1");
  EXPECT_EQ(voice[0]["actor"], "user");
  // "%2F" is an encoded slash, so these names try to leave the recordings directory once decoded.
  // They get the same answer as a missing file.
  for (const char* bad : {"/api/audio/..%2Fqiva.db", "/api/audio/nothing.webm", "/api/audio/%2Fetc%2Fpasswd"}) {
    auto r = q.get(bad);
    EXPECT_EQ(r.status, 404) << bad;
    EXPECT_EQ(r.json(), Json({{"error", "not found"}})) << bad;
  }
  EXPECT_EQ(q.del("/api/notes/" + n["note"]["id"].get<std::string>()).json(), Json({{"ok", true}}));
}

TEST_F(ModelsRecords, MinutesFallBackThroughModelsThenTemplate) {
  EXPECT_EQ(q.post("/api/notes/minutes", {{"id", "note-none"}}).json(), Json({{"ok", false}, {"error", "速记不存在"}}));
  // A note with blank content can be saved, unlike a memory; only the minutes refuse it.
  std::string empty = q.post("/api/notes", {{"content", "  "}}).json()["note"]["id"];
  EXPECT_EQ(q.post("/api/notes/minutes", {{"id", empty}}).json()["error"], "速记正文为空，无法生成纪要（可先补充文字）");

  std::string transcript;
  // 9000 characters exceed the 8000 that are sent to a model. Each takes three bytes in UTF-8, so
  // a cut by bytes would give a different count.
  for (int i = 0; i < 9000; ++i) transcript += "记";
  std::string nid = q.post("/api/notes", {{"content", transcript}}).json()["note"]["id"];
  // This has to run before a model is added, as the template is what remains when there is none.
  // It holds the whole transcript, not just 8000 characters.
  Json degraded = q.post("/api/notes/minutes", {{"id", nid}}).json();
  EXPECT_EQ(degraded["ok"], true);
  EXPECT_EQ(degraded["degraded"], true);
  EXPECT_EQ(degraded["minutes"], "## 会议纪要（本地模板）\n\n### 原始记录\n" + transcript +
                                     "\n\n### 待整理\n- 议题：\n- 结论：\n- 行动项：\n- 风险：\n\n"
                                     "（未配置可用模型，无法自动归纳；以上为本地模板。）");

  test::FakeModelServer failing, answering;
  // Set as the default reply, so repeated requests to this server fail as well.
  failing.set_default(test::Reply::http_error(401, R"({"error":{"message":"no"}})"));
  answering.push(test::text_reply("## 纪要"));
  add_model({{"name", "Second"}, {"model", "b"}, {"api_key", "k"}, {"base_url", answering.base_url()}, {"priority", 0}});
  // The active model has priority 5 against 0 for the other, yet it is asked first, as the arrival
  // times below confirm.
  Json active = add_model({{"name", "Active"}, {"model", "a"}, {"api_key", "k"}, {"base_url", failing.base_url()},
                           {"priority", 5}, {"is_default", true}});
  Json minutes = q.post("/api/notes/minutes", {{"id", nid}}).json();
  // The answer names the model that wrote the minutes and has no "degraded" field.
  EXPECT_EQ(minutes, Json({{"ok", true}, {"minutes", "## 纪要"}, {"model", "Second"}}));
  // At least one, because the failing model may be asked more than once before the next gets its
  // turn.
  ASSERT_GE(failing.request_count(), 1u);
  ASSERT_EQ(answering.request_count(), 1u);
  EXPECT_LT(failing.requests()[0].arrived, answering.requests()[0].arrived);
  std::string sent = answering.requests()[0].json["messages"][0]["content"];
  EXPECT_TRUE(sent.starts_with("把以下速记/会议记录整理成结构化纪要：议题、结论、行动项（负责人/时间）、风险。只依据原文，禁止编造。\n\n"));
  // Taking off the length of the instruction leaves the transcript part, cut from 9000 to 8000
  // characters.
  EXPECT_EQ(text::length(sent) - text::length("把以下速记/会议记录整理成结构化纪要：议题、结论、行动项（负责人/时间）、风险。只依据原文，禁止编造。\n\n"),
            8000u);
  EXPECT_EQ(answering.requests()[0].json["max_tokens"], 1200);
  // The failure of the first model does not show in the answer, so the log is where it can be
  // found.
  EXPECT_NE(q.log_text().find("minutes model failed: "), std::string::npos);
}
