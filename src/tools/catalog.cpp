// The tool catalogue: names, descriptions and parameter schemas in the order
// the model sees them.
#include "tools/catalog.h"

#include "core/text.h"

namespace qiva::tools {

namespace {

// An empty description leaves the key out, so parameters with a self-evident name carry only their
// type.
Json prop(const std::string& type, const std::string& description = "") {
  Json p{{"type", type}};
  if (!description.empty()) p["description"] = description;
  return p;
}

// A null properties value becomes an empty object, so tools without parameters still get a
// well-formed schema. The required key is left out when nothing is required.
Json schema(Json properties, std::vector<std::string> required = {}) {
  Json s{{"type", "object"}, {"properties", properties.is_null() ? Json::object() : std::move(properties)}};
  if (!required.empty()) s["required"] = required;
  return s;
}

// The sensitive flag is for this program: openai_tools filters on it and does not copy it into the
// model's list.
Json spec(const std::string& name, const std::string& description, bool sensitive, Json parameters) {
  return Json{{"name", name}, {"description", description}, {"sensitive", sensitive}, {"parameters", parameters}};
}

std::vector<Json> build_specs() {
  // Braces decide the JSON shape: a list made up of pairs that start with a string becomes an
  // object, other lists become arrays. So the outer list here is an object, while the three
  // language names form an array.
  Json language{{"type", "string"},
                {"enum", {"python", "javascript", "powershell"}},
                {"description", "默认 python（内置解释器）"}};
  Json pip_action{{"type", "string"}, {"enum", {"install", "uninstall", "list"}}, {"description", "默认 install"}};
  // The double braces around the item type matter: {{"type", "string"}} is an object, while a
  // single pair of braces would give an array of two strings.
  Json options{{"type", "array"},
               {"items", {{"type", "string"}}},
               {"description", "2-4 个互不相同的候选方案，由你根据当前上下文生成"}};
  // The second argument of schema names the required parameters; one missing there is optional,
  // such as glob in batch_replace. A tool added here also needs an entry in TOOL_KINDS, or
  // tool_kind reports it as "other".
  return {
      spec("list_files", "列出工作区目录（树状，最多 4 层）", false,
           schema({{"path", prop("string", "相对路径，默认 .")}, {"depth", prop("integer", "深度 1-4")}})),
      spec("read_file", "读取文本文件内容（最多 400 行）", false,
           schema({{"path", prop("string")}, {"start_line", prop("integer")}}, {"path"})),
      spec("write_file", "创建或覆盖文件（会弹出 diff 审批）", true,
           schema({{"path", prop("string")}, {"content", prop("string")}}, {"path", "content"})),
      spec("apply_patch", "对文件做一次精确文本替换（diff 审批）", true,
           schema({{"path", prop("string")}, {"find", prop("string")}, {"replace", prop("string")}},
                  {"path", "find", "replace"})),
      spec("create_dir", "创建目录", true, schema({{"path", prop("string")}}, {"path"})),
      spec("delete_path", "删除文件或目录（移入回收站，需审批）", true, schema({{"path", prop("string")}}, {"path"})),
      spec("move_path", "移动/重命名文件", true,
           schema({{"src", prop("string")}, {"dst", prop("string")}}, {"src", "dst"})),
      spec("batch_replace", "跨文件批量文本替换（glob 匹配，diff 审批）", true,
           schema({{"glob", prop("string")}, {"find", prop("string")}, {"replace", prop("string")}},
                  {"find", "replace"})),
      spec("run_command", "在工作区执行终端命令并实时返回输出", true,
           schema({{"command", prop("string")}, {"timeout", prop("integer")}}, {"command"})),
      spec("run_code",
           "在代码实验室的内置 Python 运行时中运行代码并实时返回输出；用于验证算法、调试脚本、运行用户代码", true,
           schema({{"language", language},
                   {"code", prop("string", "完整可执行代码")},
                   {"stdin", prop("string", "可选：运行期间写入标准输入的内容，多行用 \n 分隔")},
                   {"timeout", prop("integer", "超时秒数，默认 120，最长 900")}},
                  {"code"})),
      spec("pip_install", "在代码实验室的内置 Python 环境中用 pip 安装/卸载第三方库，补齐运行依赖", true,
           schema({{"packages", prop("string", "库名，多个用空格或逗号分隔，例如 requests numpy")},
                   {"action", pip_action}},
                  {"packages"})),
      spec("search_code", "在代码库中按正则搜索文本", false,
           schema({{"query", prop("string")}, {"path", prop("string")}}, {"query"})),
      spec("web_search", "联网检索（Qiva 官方代理 Tavily；失败时自动降级 Bing / 百度）", true,
           schema({{"query", prop("string")}}, {"query"})),
      spec("web_fetch", "抓取网页并转为纯文本", true, schema({{"url", prop("string")}}, {"url"})),
      spec("git_diff", "查看当前 Git 未提交改动", false, schema(Json::object())),
      spec("run_tests", "自动检测并运行项目测试", true, schema(Json::object())),
      spec("ask_user",
           "在不确定或存在多种合理方案时向用户提问，可提供 2-4 个选项供用户选择，用户也可自由输入", false,
           schema({{"question", prop("string", "清晰、具体的问题")},
                   {"options", options},
                   {"context", prop("string", "可选：补充说明，帮助用户理解为什么需要做这个选择")}},
                  {"question"})),
  };
}

bool is_true(const Json& v) { return truthy(v); }

}  // namespace

// Filled during static initialization, whose order across source files is not fixed, so
// initializers of globals elsewhere must not read it.
const std::vector<Json> TOOL_SPECS = build_specs();

// Matched to TOOL_SPECS by name only. Kind and sensitivity are separate: web_search is "web" and
// sensitive, git_diff is "read" and not.
const std::map<std::string, std::string> TOOL_KINDS = {
    {"list_files", "read"},     {"read_file", "read"},      {"write_file", "file"},   {"apply_patch", "file"},
    {"create_dir", "file"},     {"delete_path", "file"},    {"move_path", "file"},    {"batch_replace", "file"},
    {"run_command", "command"}, {"run_code", "command"},    {"pip_install", "command"}, {"search_code", "read"},
    {"web_search", "web"},      {"web_fetch", "web"},       {"git_diff", "read"},     {"run_tests", "command"},
    {"ask_user", "ask"},
};

// The prefix is tested first, so "ext__notes__add" is an extension whatever follows. "read_file"
// gives "read", and an unknown name gives "other".
std::string tool_kind(const std::string& name) {
  if (text::starts_with(name, "ext__")) return "extension";
  auto it = TOOL_KINDS.find(name);
  return it == TOOL_KINDS.end() ? "other" : it->second;
}

// Extension records are treated as loose data: a record, manifest or tool of the wrong shape is
// skipped, and the rest of the list is still built.
std::vector<Json> openai_tools(const std::vector<Json>& extensions, bool readonly) {
  std::vector<Json> out;
  for (const Json& s : TOOL_SPECS) {
    // Leaves list_files, read_file, search_code, git_diff and ask_user in a read-only run.
    if (readonly && s["sensitive"].get<bool>()) continue;
    out.push_back(Json{{"type", "function"},
                       {"function",
                        {{"name", s["name"]}, {"description", s["description"]}, {"parameters", s["parameters"]}}}});
  }
  for (const Json& ext : extensions) {
    // The object test must come first, because value() throws on anything else. A record without
    // "enabled" counts as switched off.
    if (!ext.is_object() || !is_true(ext.value("enabled", Json(false)))) continue;
    const Json manifest = ext.value("manifest", Json::object());
    if (!manifest.is_object()) continue;
    const Json tools = manifest.value("tools", Json::array());
    if (!tools.is_array()) continue;
    // The type is tested before the string is read, since value() with a string default throws
    // when the stored value is, say, a number. Such a name becomes empty, and a tool "add" is then
    // listed as "ext____add".
    const std::string ext_name = ext.value("name", Json("")).is_string() ? ext.value("name", "") : "";
    for (const Json& t : tools) {
      if (!t.is_object()) continue;
      const Json name = t.value("name", Json(nullptr));
      if (!name.is_string() || name.get<std::string>().empty()) continue;
      if (readonly) {
        const Json sens = t.value("sensitive", Json(nullptr));
        // In a read-only run a tool that does not state its sensitivity is treated as sensitive;
        // only an explicit false value lets it through.
        if (sens.is_null() || is_true(sens)) continue;
      }
      const Json d = t.value("description", Json(nullptr));
      // A description of another type is sent as its JSON text, and a missing one as empty text
      // after the prefix.
      std::string description = d.is_string() ? d.get<std::string>() : (d.is_null() ? "" : dump_json(d));
      Json params = t.value("parameters", Json(nullptr));
      // Missing, empty or non-object parameters are replaced by a schema that takes no arguments,
      // so each entry has an object there.
      if (!params.is_object() || params.empty()) params = Json{{"type", "object"}, {"properties", Json::object()}};
      // Extension "notes" with tool "add" becomes "ext__notes__add", the form tool_kind recognises
      // by its prefix.
      out.push_back(Json{{"type", "function"},
                         {"function",
                          {{"name", "ext__" + ext_name + "__" + name.get<std::string>()},
                           {"description", "[扩展] " + description},
                           {"parameters", params}}}});
    }
  }
  return out;
}

std::vector<Json> enabled_extensions() { return {}; }

}  // namespace qiva::tools
