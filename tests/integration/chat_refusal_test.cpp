// What the chat route refuses before storing anything, and the session title
// the first message gives.
#include "integration/chat_fixture.h"

namespace qiva::test {
namespace {

using ChatRefusals = ChatFixture;

const std::string PNG = "data:image/png;base64,iVBORw0KGgo=";

TEST_F(ChatRefusals, RefusedRequestsStoreNothing) {
  add_model("Text Only", "text-only");
  std::string sid = new_session("auto");
  Json five = Json::array();
  for (int i = 0; i < 5; ++i) five.push_back(PNG);
  struct Case {
    Json body;
    std::string error;
  };
  std::vector<Case> cases = {
      {{{"session_id", sid}, {"text", "  \n "}}, "消息为空"},
      {{{"session_id", sid}}, "消息为空"},
      {{{"session_id", "sess-missing"}, {"text", "hi"}}, "会话不存在"},
      {{{"text", "hi"}}, "会话不存在"},
      {{{"session_id", sid}, {"text", "hi"}, {"images", "x"}}, "图片参数格式无效"},
      {{{"session_id", sid}, {"text", "hi"}, {"images", five}}, "一次最多上传 4 张图片"},
      {{{"session_id", sid}, {"text", "hi"}, {"images", Json::array({PNG, "data:text/plain;base64,AA"})}},
       "仅支持 PNG / JPG / WEBP / GIF 图片"},
      {{{"session_id", sid},
        {"text", "hi"},
        {"images", Json::array({Json{{"name", "big.png"}, {"data", "data:image/png;base64," + std::string(11000000, 'A')}}})}},
       "图片 big.png 过大，请压缩到 8MB 以内"},
      {{{"session_id", sid}, {"text", "看图"}, {"images", Json::array({Json{{"name", "a.png"}, {"data", PNG}}})}},
       "Text Only 不支持图片输入。请在设置中为该模型启用「多模态」并确认服务商支持视觉，或切换到支持图片的模型。"},
  };
  for (const Case& c : cases) {
    auto r = q->post("/api/chat", c.body);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.json(), Json({{"ok", false}, {"error", c.error}})) << c.error;
  }
  EXPECT_TRUE(messages(sid).empty());
  EXPECT_TRUE(q->get("/api/runs").json()["runs"].empty());
  EXPECT_EQ(session(sid)["title"], "新的对话");
  EXPECT_EQ(fake.request_count(), 0u);
}

TEST_F(ChatRefusals, VisionRefusalWithoutAnyModelNamesTheCurrentModel) {
  std::string sid = new_session("auto");
  Json r = chat({{"session_id", sid}, {"text", ""}, {"images", Json::array({PNG})}});
  EXPECT_EQ(r["error"],
            "当前模型 不支持图片输入。请在设置中为该模型启用「多模态」并确认服务商支持视觉，或切换到支持图片的模型。");
}

TEST_F(ChatRefusals, TitleRule) {
  add_model("Vision", "vision-model", 0, true);
  std::string sid = new_session("auto");
  std::string rid = start(sid, "  第一行\n第二行还有很多很多很多很多很多很多很多字要写，然后再写更多内容 ");
  ASSERT_FALSE(wait_status(rid, "done").is_null());
  EXPECT_EQ(session(sid)["title"], "第一行 第二行还有很多很多很多很多很多很多很多字要写，然");
  EXPECT_EQ(session(sid)["mode"], "auto");

  std::string images_only = new_session("auto");
  Json r = chat({{"session_id", images_only},
                 {"text", ""},
                 {"images", Json::array({Json{{"name", "a.png"}, {"data", PNG}}, PNG})}});
  ASSERT_TRUE(r.value("ok", false)) << r.dump();
  ASSERT_FALSE(wait_status(r["run_id"].get<std::string>(), "done").is_null());
  EXPECT_EQ(session(images_only)["title"], "图片消息（2 张）");
  auto stored = messages(images_only);
  ASSERT_FALSE(stored.empty());
  EXPECT_EQ(stored[0]["meta"]["images"],
            Json::parse(R"([{"name":"a.png","data":")" + PNG + R"("},{"name":"image.png","data":")" + PNG + R"("}])"));
  // The vision model received the images as parts.
  auto reqs = fake.requests();
  const Json& content = reqs.back().json["messages"].back()["content"];
  ASSERT_TRUE(content.is_array()) << content.dump();
  EXPECT_EQ(content[0]["text"], "（用户上传了图片，请结合图片内容回答）");
  EXPECT_EQ(content[1]["image_url"]["url"], PNG);

  std::string named = new_session("plan", "我的会话");
  std::string rid2 = start(named, "你好", "auto");
  ASSERT_FALSE(wait_status(rid2, "done").is_null());
  EXPECT_EQ(session(named)["title"], "我的会话");
  EXPECT_EQ(session(named)["mode"], "auto");
}

}  // namespace
}  // namespace qiva::test
