/*
 * Checks how model records are validated, stored, chosen and turned into clients, using the
 * database the base fixture provides. Rows normally go in through save_model; raw SQL is used
 * where a test needs a row that saving would refuse or change. Results are read back through the
 * model functions, or straight from the table when the stored form matters. The active model is
 * kept in the settings, not in the models table, so tests of the default and of resolution involve
 * both. The fallback test works on records in memory and needs no rows.
 */
#include "llm/models.h"

#include <gtest/gtest.h>

#include "config/app.h"
#include "config/settings.h"
#include "core/errors.h"
#include "db/models.h"
#include "db/records.h"
#include "db/store.h"
#include "support/store_fixture.h"

using namespace qiva;

class Models : public test::StoreTest {
 protected:
  // Supplies a valid context length when the test does not care about it, because saving refuses a
  // body without one. The body is taken by value, so the caller's object is not changed.
  Json save(Json body) {
    if (!body.contains("context_window")) body["context_window"] = 8192;
    return llm::save_model(body);
  }
  // An empty result means the save went through. Only Refusal is caught; other exceptions reach
  // the test.
  std::string refusal(const Json& body) {
    try {
      llm::save_model(body);
    } catch (const Refusal& r) {
      return r.what();
    }
    return "";
  }
  // Reads the column directly, since get_model returns the key in readable form and would hide how
  // it is stored.
  std::string stored_key(const std::string& id) {
    auto c = db::connect();
    return c.row("SELECT api_key FROM models WHERE id = ?", {id})["api_key"].get<std::string>();
  }
};

TEST_F(Models, SaveRefusalsWriteNothing) {
  const std::string fill = "请填写该模型的上下文长度（必填，正整数，单位为 tokens）";
  // A missing length, zero and text all get the same request to fill it in. Too large a number has
  // its own message, and the limit is inclusive: 4000000 is accepted at the end of this test,
  // 4000001 is not.
  EXPECT_EQ(refusal({{"model", "m"}}), fill);
  EXPECT_EQ(refusal({{"model", "m"}, {"context_window", 0}}), fill);
  EXPECT_EQ(refusal({{"model", "m"}, {"context_window", "lots"}}), fill);
  EXPECT_EQ(refusal({{"model", "m"}, {"context_window", 4000001}}), "上下文长度过大：请输入 1 - 4,000,000 之间的 tokens 数");
  EXPECT_EQ(refusal({{"id", "official-x"}, {"context_window", 10}}), "官方内置模型不可编辑（密钥与接口由服务端托管）");
  // A priority that is not a number throws instead of being refused. The body also asks to be the
  // default, so the checks below would show a default that had been set before the failure.
  EXPECT_THROW(llm::save_model({{"model", "m"}, {"context_window", 10}, {"priority", "high"}, {"is_default", true}}),
               std::invalid_argument);
  EXPECT_TRUE(llm::list_models(true).empty());
  EXPECT_EQ(config::settings_now()["active_model"], "");
  EXPECT_EQ(save({{"model", "m"}, {"context_window", 4000000}})["context_window"], 4000000);
}

TEST_F(Models, TiersAndSelection) {
  // Tiers are lower-cased, unknown ones dropped and repeats removed, which leaves high and max.
  // With no effort given, the record comes back with the first of these.
  Json m = save({{"model", "m"}, {"reasoning_efforts", {"HIGH", "max", "turbo", "high"}}});
  EXPECT_EQ(m["reasoning_efforts"], Json({"high", "max"}));
  EXPECT_EQ(m["reasoning_effort"], "high");
  Json kept = save({{"id", m["id"]}, {"model", "m"}, {"reasoning_effort", "MAX"}});
  EXPECT_EQ(kept["reasoning_efforts"], Json({"high", "max"}));  // prior tiers kept when the field is absent
  EXPECT_EQ(kept["reasoning_effort"], "max");
  // A field that is present but empty clears the tiers, unlike an absent one, and the chosen
  // effort goes with them.
  Json cleared = save({{"id", m["id"]}, {"model", "m"}, {"reasoning_efforts", ""}});
  EXPECT_EQ(cleared["reasoning_efforts"], Json::array());
  EXPECT_EQ(cleared["reasoning_effort"], "");
  EXPECT_EQ(save({{"model", ""}})["name"], "未命名模型");
  EXPECT_EQ(save({{"model", "gpt"}})["name"], "gpt");
}

TEST_F(Models, KeyProtectedAndKeptOnEmptySave) {
  Json m = save({{"model", "m"}, {"api_key", "sk-live-1"}, {"base_url", " http://x/v1 "}});
  EXPECT_EQ(m["api_key"], "sk-live-1");
  EXPECT_EQ(m["base_url"], "http://x/v1");
  EXPECT_TRUE(stored_key(m["id"]).starts_with("qiva-enc:v1:"));
  // An empty key means "unchanged". The masked list hands out an empty key, so sending such a
  // record back must not erase the stored one.
  Json again = save({{"id", m["id"]}, {"model", "m2"}, {"api_key", ""}});
  EXPECT_EQ(again["api_key"], "sk-live-1");
  Json masked = llm::list_models(true)[0];
  EXPECT_EQ(masked["api_key"], "");
  // With the key blanked, this flag is the only sign in the list that one is stored.
  EXPECT_EQ(masked["api_key_set"], true);
  EXPECT_EQ(masked["official"], false);
  // A key an earlier version stored in plain is read, and protected at the next save.
  {
    auto c = db::connect();
    c.exec("UPDATE models SET api_key = 'plain-old' WHERE id = ?", {m["id"]});
  }
  EXPECT_EQ(llm::get_model(m["id"])["api_key"], "plain-old");
  // The body has no api_key at all, yet saving still rewrites the old plain key in protected form.
  save({{"id", m["id"]}, {"model", "m2"}});
  EXPECT_TRUE(stored_key(m["id"]).starts_with("qiva-enc:v1:"));
  EXPECT_EQ(llm::get_model(m["id"])["api_key"], "plain-old");
}

TEST_F(Models, DefaultClearsOthersAndSetsActive) {
  Json a = save({{"model", "a"}, {"is_default", true}});
  Json b = save({{"model", "b"}, {"is_default", true}});
  // Saving b as the default takes the mark from a, so one default remains, and the setting follows
  // it.
  EXPECT_EQ(llm::get_model(a["id"])["is_default"], false);
  EXPECT_EQ(llm::get_model(b["id"])["is_default"], true);
  EXPECT_EQ(config::settings_now()["active_model"], b["id"]);
  auto audit = db::list_audit();
  EXPECT_EQ(audit[0]["action"], "model");
  EXPECT_EQ(audit[0]["detail"], "保存模型 b");
}

TEST_F(Models, EffortSwitch) {
  Json m = save({{"model", "m"}, {"reasoning_efforts", "low,high"}});
  EXPECT_EQ(llm::set_model_effort(m["id"], " HIGH ")["reasoning_effort"], "high");
  // "max" is a known tier but not in this model's list, so the switch is refused with null, the
  // same answer as for an unknown id. An empty effort is allowed and clears the choice.
  EXPECT_TRUE(llm::set_model_effort(m["id"], "max").is_null());
  EXPECT_TRUE(llm::set_model_effort("model-none", "").is_null());
  EXPECT_EQ(llm::set_model_effort(m["id"], "")["reasoning_effort"], "");
}

TEST_F(Models, ResolveActiveModelFallsBackToLowestPriority) {
  // b is saved first but has the higher number, so picking a shows that priority decides and not
  // the order of saving.
  Json b = save({{"model", "b"}, {"priority", 1}});
  Json a = save({{"model", "a"}, {"priority", 0}});
  Json session = {{"model_id", "model-deleted"}};
  // The session names a model that does not exist and no active model is set, so the choice falls
  // through to the lowest priority.
  EXPECT_EQ(llm::resolve_active_model(session)["id"], a["id"]);
  EXPECT_EQ(llm::resolve_active_model({{"model_id", b["id"]}})["id"], b["id"]);
  auto c = db::connect();
  // The settings are read, changed in one field and written back together, so the other values are
  // kept.
  Json s = config::read_settings(c);
  s["active_model"] = b["id"];
  config::write_settings(c, s);
  // With no model in the session the active setting wins, even over the lower priority of a. Once
  // both are deleted the result is an empty object, not null.
  EXPECT_EQ(llm::resolve_active_model({{"model_id", ""}})["id"], b["id"]);
  llm::delete_model(a["id"]);
  llm::delete_model(b["id"]);
  EXPECT_EQ(llm::resolve_active_model(session), Json::object());
}

TEST_F(Models, PresetsFillOnlyWhatIsMissing) {
  {
    auto c = db::connect();
    // The three rows differ in how they meet a preset: the first matches by name, the second by
    // model regardless of case, and the third not at all. Length 0 and empty text stand for
    // missing values.
    c.exec("INSERT INTO models (id, name, base_url, api_key, model, priority, is_default, updated_at,"
           " context_window, reasoning_efforts) VALUES"
           " ('model-a', 'Qwen3.6 Flash', '', '', 'custom', 0, 0, 1, 0, ''),"
           " ('model-b', 'mine', 'http://own/v1', '', 'QWEN3.6-FLASH', 1, 0, 1, 4096, ''),"
           " ('model-c', 'other', '', '', 'other', 2, 0, 1, 0, '')");
  }
  // Presets are applied by init_db, so it has to run after the rows are in.
  db::init_db();
  Json a = llm::get_model("model-a");
  EXPECT_EQ(a["context_window"], 1000000);
  EXPECT_EQ(a["reasoning_efforts"], Json({"low", "medium", "high"}));
  EXPECT_EQ(a["base_url"], config::OFFICIAL_BASE_URL);
  EXPECT_EQ(a["supports_vision"], false);
  Json b = llm::get_model("model-b");
  // The user's own length and address stay; only the empty tiers are filled in.
  EXPECT_EQ(b["context_window"], 4096);
  EXPECT_EQ(b["base_url"], "http://own/v1");
  EXPECT_EQ(b["reasoning_efforts"], Json({"low", "medium", "high"}));
  EXPECT_EQ(llm::get_model("model-c")["context_window"], 0);
}

TEST_F(Models, FallbackOrder) {
  std::vector<Json> records = {{{"id", "A"}, {"name", ""}, {"model", "ma"}},
                               {{"id", "B"}, {"name", "Bee"}, {"model", "mb"}, {"context_window", 100}},
                               {{"id", "C"}, {"name", "Cee"}, {"model", "mc"}, {"reasoning_efforts", {"high"}}}};
  auto names = [](const std::vector<llm::LLMClient>& cs) {
    std::vector<std::string> out;
    // For these records model_id is the record's id and not its model, so the expected lists hold
    // A and not ma.
    for (const auto& c : cs) out.push_back(c.model_id);
    return out;
  };
  using V = std::vector<std::string>;
  // The chosen record moves to the front and the others keep their order: C, then A and B. An
  // unknown or empty id moves nothing.
  auto chain = llm::fallback_clients(records, "C");
  EXPECT_EQ(names(chain), (V{"C", "A", "B"}));
  EXPECT_EQ(chain[1].name, "ma");  // an empty name falls back to the model
  EXPECT_EQ(chain[2].context_window, 100);
  EXPECT_EQ(chain[0].reasoning_efforts, V{"high"});
  EXPECT_EQ(names(llm::fallback_clients(records, "unknown")), (V{"A", "B", "C"}));
  EXPECT_EQ(names(llm::fallback_clients(records, "")), (V{"A", "B", "C"}));
}
