// ask_user: a question with up to four suggested answers, put to the user
// through the context's question hook; every outcome of a question that was
// put is a success, so the model always gets an instruction it can follow.
#include "core/text.h"
#include "tools/web_tools.h"

namespace qiva::tools {

constexpr size_t ASK_TEXT_MAX = 800;
constexpr size_t ASK_OPTIONS_MAX = 4;

static std::string as_text(const Json& v) {
  if (v.is_null()) return "";
  return v.is_string() ? v.get<std::string>() : dump_json(v);
}

ToolResult ask_user(const ToolContext& ctx, const Json& args) {
  const std::string question = text::trim(as_text(args.value("question", Json())));
  if (question.empty()) return err("问题不能为空");
  if (!ctx.ask_user) return err("当前环境不支持向用户提问，请基于现有信息继续");

  Json options = Json::array();
  auto given = args.find("options");
  if (given != args.end() && given->is_array()) {
    for (const auto& o : *given) {
      std::string t = text::trim(as_text(o));
      if (t.empty()) continue;
      options.push_back(t);
      if (options.size() == ASK_OPTIONS_MAX) break;
    }
  }
  Json record{{"question", text::cut(question, ASK_TEXT_MAX)},
              {"options", options},
              {"context", text::cut(as_text(args.value("context", Json())), ASK_TEXT_MAX)}};
  Json answer;
  try {
    answer = ctx.ask_user(record);
  } catch (const std::exception& e) {
    return err(std::string("等待用户回答失败：") + e.what());
  }
  if (!answer.is_object() || answer.empty() || truthy(answer.value("timeout", Json(false))))
    return ok("用户暂时没有回答。请说明你的假设并继续推进，不要重复提问。");
  std::string reply = text::trim(as_text(answer.value("answer", Json())));
  if (reply.empty()) return ok("用户跳过了这个问题。请基于现有信息选择最合理的方案继续。");
  return ok("用户的回答：" + reply + "\n请根据这个回答继续推进任务。");
}

}  // namespace qiva::tools
