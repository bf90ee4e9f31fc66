/*
 * Builds the Markdown texts shown when commands run without a model: a constant help text, and a
 * report that states success or failure and puts the tool's text in a fence.
 */
#include "agent/offline_text.h"

#include "core/text.h"

namespace qiva::agent {

const std::string& OFFLINE_HELP() {
  static const std::string t =
      "**当前为离线命令模式**（未配置可用模型，或所有模型调用失败）。\n"
      "\n"
      "我仍然可以真实执行以下本地指令：\n"
      "\n"
      "- `/ls [路径]` 列出目录\n"
      "- `/read 路径` 读取文件\n"
      "- `/search 关键词` 搜索代码\n"
      "- `/run 命令` 执行终端命令（需审批）\n"
      "- `/web 关键词` 网页检索（需审批）\n"
      "- `/diff` 查看 Git 改动\n"
      "- `/test` 运行测试\n"
      "- `/write 路径 :: 内容` 写入文件（需审批）\n"
      "\n"
      "自然语言理解、多智能体规划与总结需要模型支持：请在「设置 → 模型」中接入任意 OpenAI 兼容接口。";
  return t;
}

std::string tool_result_text(const Json& result, size_t limit) {
  std::string out;
  auto text_of = [&](const char* key) -> std::string {
    if (!result.is_object() || !result.contains(key) || !result[key].is_string()) return "";
    return result[key].get<std::string>();
  };
  out = text_of("output");
  // An empty or non-string output counts as absent, so the error is shown.
  if (out.empty()) out = text_of("error");
  return text::cut(out, limit);
}

std::string offline_result(const std::string& tool, const Json& result) {
  // A missing ok counts as failure; the object test comes first because value() throws on other
  // types.
  bool ok = result.is_object() && truthy(result.value("ok", Json(false)));
  return "本地工具 `" + tool + "` 执行结果（" + (ok ? "成功" : "失败") + "）：\n\n```\n" +
         tool_result_text(result) + "\n```";
}

}  // namespace qiva::agent
