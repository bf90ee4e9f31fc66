// The command tools: run_command (the terminal route and run_tests use it
// too), search_code, git_diff and run_tests. Each takes the tool context and
// the argument object and returns a tool result record.
#pragma once
#include "core/json.h"
#include "tools/frame.h"

namespace qiva::tools {

constexpr int COMMAND_TIMEOUT_DEFAULT = 120;
constexpr int COMMAND_TIMEOUT_MAX = 600;
constexpr int RUN_TESTS_TIMEOUT = 240;
constexpr int GIT_DIFF_TIMEOUT = 30;
constexpr double COMMAND_EXIT_WAIT = 10;
// Lines of a command's output published live as tool_output events.
constexpr size_t COMMAND_LIVE_LINES = 2000;

// The time limit run_command applies for its `timeout` argument: absent, 0,
// negative or not a number → the default; at most the maximum.
int command_time_limit(const Json& args);

// Arguments {command, timeout}; data {exit_code, command}.
ToolResult run_command(const ToolContext& ctx, const Json& args);
// Arguments {query, path}; data {results, scanned}. A pattern that does not
// compile throws rx::RegexError (execute_tool reports "工具异常：…").
ToolResult search_code(const ToolContext& ctx, const Json& args);
// No arguments; data {diff, stderr}.
ToolResult git_diff(const ToolContext& ctx, const Json& args);
// No arguments; the result of run_command with the detected test command.
ToolResult run_tests(const ToolContext& ctx, const Json& args);

// The test command run_tests would run in `root`, or "" when none fits.
std::string detect_test_command(const std::filesystem::path& root);

}  // namespace qiva::tools
