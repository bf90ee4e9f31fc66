// Registration of the file tools and their shared argument helpers.
#include "tools/file_tools.h"

#include <cerrno>
#include <cstdlib>

#include "tools/registry.h"

namespace qiva::tools {

std::string arg_text(const Json& args, const char* key) {
  if (!args.is_object()) return "";
  auto it = args.find(key);
  if (it == args.end() || it->is_null()) return "";
  return it->is_string() ? it->get<std::string>() : dump_json(*it);
}

// Integers are tried first so that large values don't pass through a double. A fractional number
// loses its fraction, so 2.9 gives 2.
long long arg_int(const Json& args, const char* key, long long fallback) {
  if (!args.is_object()) return fallback;
  auto it = args.find(key);
  if (it == args.end() || it->is_null()) return fallback;
  if (it->is_number_integer()) return it->get<long long>();
  if (it->is_number()) return static_cast<long long>(it->get<double>());
  if (it->is_string()) {
    const std::string& s = it->get_ref<const std::string&>();
    char* end = nullptr;
    // strtoll sets errno on overflow but doesn't clear it on success, so a value left by an
    // earlier call would look like a failure.
    errno = 0;
    long long v = std::strtoll(s.c_str(), &end, 10);
    // Leading digits are enough: "12 lines" gives 12. "abc" consumes nothing and an out-of-range
    // number sets errno, so both give the fallback.
    if (end != s.c_str() && errno == 0) return v;
  }
  return fallback;
}

// These names are the ones execute_tool looks up, so this must run before the first call to a file
// tool.
void register_file_tools() {
  register_tool("list_files", list_files);
  register_tool("read_file", read_file);
  register_tool("write_file", write_file);
  register_tool("apply_patch", apply_patch);
  register_tool("create_dir", create_dir);
  register_tool("delete_path", delete_path);
  register_tool("move_path", move_path);
  register_tool("batch_replace", batch_replace);
}

}  // namespace qiva::tools
