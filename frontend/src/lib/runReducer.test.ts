import { describe, expect, it } from "vitest";
import { liveText, newRun, reduceRuns, type RunState, type ToolItem } from "./runReducer";
import type { Envelope } from "./types";

const RID = "run-0123456789";
const ev = (type: string, data: Record<string, unknown> = {}): Envelope => ({ type, data: { run_id: RID, session_id: "sess-1", project_id: "proj-1", ...data }, ts: 1 });
const fold = (events: Envelope[], start: Record<string, RunState> = {}) => reduceRuns(start, events)[RID];

describe("run reducer", () => {
  it("streams text, folds reasoning and ends with the final message", () => {
    const run = fold([
      ev("run_status", { status: "running" }),
      ev("model_used", { model: "Fake A", model_id: "model-1" }),
      ev("assistant_reasoning", { text: "想一", agent_id: "" }),
      ev("assistant_reasoning", { text: "想", agent_id: "" }),
      ev("assistant_delta", { text: "你", agent_id: "" }),
      ev("assistant_delta", { text: "好", agent_id: "" }),
      ev("model_usage", { total_tokens: 42 }),
      ev("assistant_message", { message_id: 7, content: "你好", meta: { model: "Fake A" } }),
      ev("run_status", { status: "done" }),
    ]);
    expect(liveText(run)).toBe("你好");
    expect(run.reasoning).toBe("想一想");
    expect(run.model).toBe("Fake A");
    expect(run.usage.total_tokens).toBe(42);
    expect(run.final).toEqual({ message_id: 7, content: "你好", meta: { model: "Fake A" } });
    expect(run.status).toBe("done");
    expect(run.sessionId).toBe("sess-1");
  });

  it("ignores events of other kinds and events without a run", () => {
    const runs = reduceRuns({}, [{ type: "settings_changed", data: { settings: {} } }, { type: "assistant_delta", data: { text: "x" } }]);
    expect(runs).toEqual({});
  });

  it("tool cards: call, live output lines, result; text before and after stays apart", () => {
    const run = fold([
      ev("assistant_delta", { text: "先看看" }),
      ev("tool_call", { name: "run_command", args: { command: "ls" } }),
      ev("tool_output", { text: "a.txt" }),
      ev("tool_output", { text: "b.txt\n" }),
      ev("tool_result", { name: "run_command", ok: true, status: "ok", kind: "command", output: "a.txt\nb.txt" }),
      ev("tool_call", { name: "write_file", args: { path: "x" } }),
      ev("tool_result", { name: "write_file", ok: false, error: "写入被拒绝" }),
      ev("assistant_delta", { text: "完成" }),
    ]);
    expect(run.items.map((i) => i.kind)).toEqual(["text", "tool", "tool", "text"]);
    const [cmd, write] = run.items.filter((i) => i.kind === "tool") as ToolItem[];
    expect(cmd.output).toBe("a.txt\nb.txt\n");
    expect(cmd.status).toBe("ok");
    expect(write.status).toBe("failed");
    expect(write.result?.error).toBe("写入被拒绝");
  });

  it("reset drops only the partial answer of the failed attempt", () => {
    const run = fold([
      ev("assistant_delta", { text: "第一步" }),
      ev("tool_call", { name: "list_files", args: {} }),
      ev("tool_result", { name: "list_files", ok: true }),
      ev("assistant_delta", { text: "半截回" }),
      ev("assistant_reset", { reason: "网络波动，正在重连" }),
      ev("assistant_delta", { text: "完整回答" }),
    ]);
    expect(liveText(run)).toBe("第一步完整回答");
    expect(run.items.find((i) => i.kind === "info")).toMatchObject({ tone: "reset", text: "网络波动，正在重连" });
  });

  it("a note replaces the streamed text it repeats", () => {
    const run = fold([ev("assistant_delta", { text: "我来读文件" }), ev("assistant_note", { text: "我来读文件", agent_id: "" })]);
    expect(run.items).toHaveLength(1);
    expect(run.items[0]).toMatchObject({ kind: "note", text: "我来读文件" });
  });

  it("plans wait, auto-approved plans do not, and a stop closes a waiting plan and open tools", () => {
    const plan = { goal: "整理", steps: [{ title: "读", detail: "README" }] };
    const waiting = fold([ev("plan", { plan, multi: false, auto_approved: false })]);
    expect(waiting.items[0]).toMatchObject({ kind: "plan", decision: "pending" });
    const auto = fold([ev("plan", { plan, multi: false, auto_approved: true })]);
    expect(auto.items[0]).toMatchObject({ decision: "auto" });
    const stopped = fold([ev("plan", { plan }), ev("tool_call", { name: "run_command" }), ev("run_status", { status: "cancelled" })]);
    expect(stopped.items.map((i) => (i.kind === "plan" ? i.decision : (i as ToolItem).status))).toEqual(["closed", "failed"]);
  });

  it("sub-agents stream into their own lanes", () => {
    const run = fold([
      ev("agent_status", { agent_id: "agent-0", name: "研究员", role: "调研", status: "running", progress: 0 }),
      ev("agent_status", { agent_id: "agent-1", name: "工程师", role: "实现", status: "running", progress: 0 }),
      ev("assistant_delta", { text: "A1", agent_id: "agent-0", agent_name: "研究员" }),
      ev("assistant_delta", { text: "B1", agent_id: "agent-1", agent_name: "工程师" }),
      ev("assistant_delta", { text: "A2", agent_id: "agent-0", agent_name: "研究员" }),
      ev("agent_status", { agent_id: "agent-0", name: "研究员", status: "done", progress: 100, output: "A1A2" }),
      ev("agents_complete", { agents: [{ id: "agent-0" }, { id: "agent-1" }] }),
    ]);
    expect(run.laneOrder).toEqual(["agent-0", "agent-1"]);
    expect(run.lanes["agent-0"]).toMatchObject({ text: "A1A2", status: "done", progress: 100, role: "调研" });
    expect(run.lanes["agent-1"].text).toBe("B1");
    expect(liveText(run)).toBe("");
    expect(run.agentsComplete).toHaveLength(2);
  });

  it("silent and other notices go to the run log; memories and compression become info lines", () => {
    const run = fold([
      ev("notice", { level: "silent", message: "规划模型 A 失败" }),
      ev("notice", { level: "warn", message: "切换模型" }),
      ev("memory_added", { content: "用户偏好中文", tags: "" }),
      ev("context_compressed", { scope: "history", summary: "摘要", dropped: 10, kept: 4, before_tokens: 9000, after_tokens: 3000 }),
    ]);
    expect(run.log.map((l) => l.level)).toEqual(["silent", "warn"]);
    expect(run.items.map((i) => (i.kind === "info" ? i.tone : i.kind))).toEqual(["memory", "compressed"]);
  });

  it("twenty thousand pieces fold in one batch without losing any and without touching other runs", () => {
    const other = newRun("run-other");
    const events: Envelope[] = [];
    for (let i = 0; i < 20000; i++) events.push(ev("assistant_delta", { text: String(i % 10) }));
    const runs = reduceRuns({ "run-other": other }, events);
    expect(liveText(runs[RID]).length).toBe(20000);
    expect(runs["run-other"]).toBe(other);
  });

  it("keeps the newest part of very long tool output", () => {
    const events = [ev("tool_call", { name: "run_command" })];
    for (let i = 0; i < 2100; i++) events.push(ev("tool_output", { text: "x".repeat(99) }));
    const tool = fold(events).items[0] as ToolItem;
    expect(tool.output.length).toBeLessThanOrEqual(200_000);
    expect(tool.output.endsWith("x\n")).toBe(true);
  });
});
