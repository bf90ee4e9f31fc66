// execute_tool: dispatch with its two events and the failure paths.
#include "tools/dispatch.h"

#include <mutex>
#include <system_error>

#include "core/log.h"
#include "core/text.h"
#include "tools/catalog.h"
#include "tools/registry.h"

namespace qiva::tools {

namespace {

// Guards the slot returned by runner_slot(). Both set_extension_runner and current_runner hold it
// while they touch the slot, and new code that reads or writes the slot must do the same.
std::mutex RUNNER_LOCK;
// A function-local static is built on first use, so a runner can be installed without regard to
// the order in which other files set up their static objects.
ExtensionRunner& runner_slot() {
  static ExtensionRunner runner;
  return runner;
}

// Returns a copy, so the lock is released before the runner starts. A long extension call
// therefore doesn't block set_extension_runner, and a runner replaced meanwhile stays alive for
// the call in progress.
ExtensionRunner current_runner() {
  std::lock_guard<std::mutex> lock(RUNNER_LOCK);
  return runner_slot();
}

// Gives the event a string whatever the record holds: a missing or null member becomes "", a
// string is taken as it is, and a value such as 5 becomes its JSON text "5".
std::string str_member(const Json& r, const char* key) {
  auto it = r.find(key);
  if (it == r.end() || it->is_null()) return "";
  return it->is_string() ? it->get<std::string>() : dump_json(*it);
}

Json result_event(const std::string& run_id, const std::string& name, const ToolResult& r, const std::string& kind) {
  return Json{{"run_id", run_id},
              {"name", name},
              {"ok", r.value("ok", false)},
              {"status", str_member(r, "status")},
              {"kind", kind},
              {"output", str_member(r, "output")},
              {"error", str_member(r, "error")}};
}

// Finds an enabled extension `ext` among `extensions` with a tool `tool` in
// its manifest; fills the two records.
bool find_extension_tool(const std::vector<Json>& extensions, const std::string& ext, const std::string& tool,
                         Json& ext_rec, Json& tool_rec) {
  for (const Json& e : extensions) {
    // The object test must come first, since value() throws on a JSON value that is not an object.
    if (!e.is_object() || !truthy(e.value("enabled", Json(false)))) continue;
    if (!e.contains("name") || !e["name"].is_string() || e["name"].get<std::string>() != ext) continue;
    const Json manifest = e.value("manifest", Json::object());
    if (!manifest.is_object() || !manifest.contains("tools") || !manifest["tools"].is_array()) continue;
    for (const Json& t : manifest["tools"]) {
      if (t.is_object() && t.contains("name") && t["name"].is_string() && t["name"].get<std::string>() == tool) {
        // Both records are copied out because `t` lives inside the local `manifest`, which ends
        // with this loop pass.
        ext_rec = e;
        tool_rec = t;
        return true;
      }
    }
  }
  return false;
}

ToolResult run_extension(const ToolContext& ctx, const std::string& name, const Json& args,
                         const std::vector<Json>& extensions) {
  // Splits the name at each "__". For "ext__a__b" the first find gives 3 and start becomes 5, the
  // next gives 6 and start becomes 8, and the last finds nothing, leaving the pieces "ext", "a"
  // and "b".
  std::vector<std::string> pieces;
  size_t start = 0;
  for (;;) {
    size_t at = name.find("__", start);
    pieces.push_back(name.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) break;
    start = at + 2;
  }
  Json ext_rec, tool_rec;
  ToolResult r;
  // The size test guards the reads of pieces[1] and pieces[2]. A name with too few pieces takes
  // the same branch as an extension that is absent or disabled.
  if (pieces.size() >= 3 && find_extension_tool(extensions, pieces[1], pieces[2], ext_rec, tool_rec)) {
    try {
      ExtensionRunner runner = current_runner();
      // Thrown only to reach the handler just below, so a runner that has not been installed is
      // reported in the same form as one that failed.
      if (!runner) throw std::runtime_error("扩展运行尚不可用");
      r = runner(ctx, ext_rec, tool_rec, args);
    } catch (const std::exception& e) {
      r = err(std::string("扩展执行异常：") + e.what());
    } catch (...) {
      r = err("扩展执行异常：unknown error");
    }
  } else {
    r = err("未找到对应的扩展工具");
  }
  // The found and not-found branches meet here, so a failed lookup also closes its tool_call with
  // a tool_result.
  ctx.emit("tool_result", result_event(ctx.run_id, name, r, "extension"));
  return r;
}

// Compares with std::errc conditions, so EACCES and EPERM are both recognised even when the code
// carries the system category instead of the generic one.
bool is_access_denied(const std::system_error& e) {
  return e.code() == std::errc::permission_denied || e.code() == std::errc::operation_not_permitted;
}

}  // namespace

void set_extension_runner(ExtensionRunner runner) {
  std::lock_guard<std::mutex> lock(RUNNER_LOCK);
  runner_slot() = std::move(runner);
}

ToolResult execute_tool(const ToolContext& ctx, const std::string& name, const Json& args_in,
                        const std::vector<Json>& extensions) {
  // Tools and the tool_call event see an empty object in place of null arguments.
  const Json args = args_in.is_null() ? Json::object() : args_in;
  ctx.emit("tool_call", Json{{"run_id", ctx.run_id}, {"name", name}, {"args", args}});
  // This prefix is tested before the registry, so a tool registered under a name starting with
  // "ext__" would not be reached.
  if (text::starts_with(name, "ext__")) return run_extension(ctx, name, args, extensions);

  ToolFn impl = find_tool(name);
  if (!impl) {
    ToolResult r = err("未知工具：" + name);
    ctx.emit("tool_result", result_event(ctx.run_id, name, r, "other"));
    return r;
  }
  ToolResult r;
  try {
    r = impl(ctx, args);
    // The code after the handlers calls find() and value() on the record, which need an object.
    // Throwing here turns any other value into an ordinary failure record.
    if (!r.is_object()) throw std::runtime_error("tool returned no result record");
  } catch (const AccessDenied& e) {
    r = err(e.what());
  } catch (const std::system_error& e) {
    // A refusal by the operating system is passed on with its own text and is not logged, like
    // AccessDenied above. Other system errors are logged and get the tool-failure prefix.
    if (is_access_denied(e)) {
      r = err(e.what());
    } else {
      log::get("qiva.tools")->error("tool failed: {}: {}", name, e.what());
      r = err(std::string("工具异常：") + e.what());
    }
  } catch (const std::exception& e) {
    log::get("qiva.tools")->error("tool failed: {}: {}", name, e.what());
    r = err(std::string("工具异常：") + e.what());
  } catch (...) {
    log::get("qiva.tools")->error("tool failed: {}: unknown error", name);
    r = err("工具异常：unknown error");
  }
  Json ev = result_event(ctx.run_id, name, r, tool_kind(name));
  auto d = r.find("data");
  // Listeners can rely on `data` being present in this event: a missing or null member is sent as
  // {}. The returned record itself is left unchanged.
  ev["data"] = (d == r.end() || d->is_null()) ? Json::object() : *d;
  ctx.emit("tool_result", ev);
  return r;
}

}  // namespace qiva::tools
