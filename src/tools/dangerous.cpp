/*
 * Checks a command line against a table of patterns and gives the risk label of the first that
 * matches. The patterns are compiled once, on first use, and matched in table order, so an earlier
 * entry decides the label when several fit.
 */
#include "tools/dangerous.h"

#include <memory>
#include <mutex>

#include "core/regex.h"
#include "core/text.h"

namespace qiva::tools {

const std::vector<DangerousPattern> DANGEROUS_PATTERNS = {
    {R"(\bformat\s+[a-zA-Z]:)", "格式化磁盘"},
    {R"(\bdiskpart\b)", "磁盘分区操作"},
    {R"(\bdel\s+/s)", "递归删除"},
    {R"(\brd\s+/s)", "递归删除目录"},
    {R"(\brmdir\s+/s)", "递归删除目录"},
    {R"(Remove-Item\s+.*-Recurse)", "递归删除"},
    {R"(\bshutdown\b)", "关机"},
    {R"(\breg\s+delete\b)", "删除注册表"},
    {R"(\bbcdedit\b)", "修改启动配置"},
    {R"(\bcipher\s+/w)", "擦除磁盘数据"},
    {R"(git\s+push\s+.*--force)", "强制推送"},
    {R"(\bnpm\s+publish\b)", "发布软件包"},
    {R"(\bmkfs\b)", "格式化文件系统"},
};

namespace {
const std::vector<rx::Regex>& compiled() {
  static const std::vector<rx::Regex> table = [] {
    std::vector<rx::Regex> v;
    rx::Options o;
    o.caseless = true;
    // One regex per entry, in the same order, because _is_dangerous uses the index of a match to
    // look up its label.
    for (const auto& p : DANGEROUS_PATTERNS) v.emplace_back(p.pattern, o);
    return v;
  }();
  return table;
}
}  // namespace

std::string _is_dangerous(const std::string& command) {
  const auto& table = compiled();
  // The command may hold invalid bytes, so the patterns run on a cleaned copy.
  const std::string subject = text::sanitize_utf8(command);
  for (size_t i = 0; i < table.size(); ++i) {
    try {
      if (table[i].search(subject, nullptr, true)) return DANGEROUS_PATTERNS[i].risk;
    } catch (const rx::RegexError&) {
      // A match limit hit: judge the command dangerous rather than let it
      // pass unexamined.
      return DANGEROUS_PATTERNS[i].risk;
    }
  }
  return "";
}

}  // namespace qiva::tools
