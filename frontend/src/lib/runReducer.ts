// The live state of runs, folded from the event stream. Pure functions: the
// store applies a whole animation frame's worth of events at once.
import type { Envelope, Json } from "./types";

export type ToolStatus = "running" | "ok" | "failed";
export interface ToolItem {
  kind: "tool"; key: number; name: string; args: Json; output: string; status: ToolStatus;
  result?: { ok: boolean; status?: string; kind?: string; output?: string; error?: string; data?: Json };
}
export interface TextItem { kind: "text"; key: number; text: string }
export interface NoteItem { kind: "note"; key: number; text: string }
export interface InfoItem { kind: "info"; key: number; tone: "reset" | "compressed" | "memory"; text: string; data?: Json }
export type PlanDecision = "pending" | "approved" | "rejected" | "auto" | "closed";
export interface PlanItem { kind: "plan"; key: number; plan: Json; multi: boolean; decision: PlanDecision; error?: string }
export type RunItem = ToolItem | TextItem | NoteItem | InfoItem | PlanItem;

export interface Lane {
  id: string; name: string; role: string; status: string; progress: number; text: string; reasoning: string; output?: string;
}
export interface FinalMessage { message_id: number; content: string; meta: Json }
export interface RunState {
  id: string; sessionId: string; projectId: string; status: string; items: RunItem[]; reasoning: string;
  model: string; modelId: string; usage: Json | null; lanes: Record<string, Lane>; laneOrder: string[];
  agentsComplete: Json[] | null; log: { level: string; message: string; ts?: number }[];
  final: FinalMessage | null; startedAt: number; nextKey: number;
}

// Live command output kept per tool card (the newest part wins).
export const TOOL_OUTPUT_MAX = 200_000;
export const TERMINAL = new Set(["done", "cancelled", "error", "interrupted"]);

const RUN_EVENTS = new Set([
  "run_status", "plan", "assistant_delta", "assistant_reasoning", "assistant_reset", "assistant_note",
  "assistant_message", "model_used", "model_usage", "notice", "agent_status", "agents_complete", "memory_added",
  "context_compressed", "tool_call", "tool_result", "tool_output",
]);

export function newRun(id: string, sessionId = "", projectId = "", startedAt = Date.now() / 1000): RunState {
  return {
    id, sessionId, projectId, status: "running", items: [], reasoning: "", model: "", modelId: "", usage: null,
    lanes: {}, laneOrder: [], agentsComplete: null, log: [], final: null, startedAt, nextKey: 1,
  };
}

export function isRunEvent(env: Envelope): boolean {
  return RUN_EVENTS.has(env.type) && !!env.data && typeof env.data.run_id === "string" && env.data.run_id !== "";
}

function clip(s: string): string {
  return s.length > TOOL_OUTPUT_MAX ? s.slice(s.length - TOOL_OUTPUT_MAX) : s;
}

type NewItem = { [K in RunItem["kind"]]: Omit<Extract<RunItem, { kind: K }>, "key"> }[RunItem["kind"]];
function withItem(run: RunState, item: NewItem): RunState {
  const it = { ...item, key: run.nextKey } as RunItem;
  return { ...run, items: [...run.items, it], nextKey: run.nextKey + 1 };
}

function replaceAt(run: RunState, index: number, item: RunItem): RunState {
  const items = run.items.slice();
  items[index] = item;
  return { ...run, items };
}

function lastIndex(items: RunItem[], pred: (it: RunItem) => boolean): number {
  for (let i = items.length - 1; i >= 0; i--) if (pred(items[i])) return i;
  return -1;
}

function lane(run: RunState, id: string, name = ""): [Lane, RunState] {
  const have = run.lanes[id];
  if (have) return [have, run];
  const l: Lane = { id, name: name || id, role: "", status: "running", progress: 0, text: "", reasoning: "" };
  return [l, { ...run, lanes: { ...run.lanes, [id]: l }, laneOrder: [...run.laneOrder, id] }];
}

function setLane(run: RunState, l: Lane): RunState {
  return { ...run, lanes: { ...run.lanes, [l.id]: l } };
}

function appendText(run: RunState, text: string): RunState {
  const last = run.items[run.items.length - 1];
  if (last && last.kind === "text") return replaceAt(run, run.items.length - 1, { ...last, text: last.text + text });
  return withItem(run, { kind: "text", text });
}

export function reduceRun(run: RunState, env: Envelope): RunState {
  const d = env.data || {};
  const agentId: string = d.agent_id || "";
  switch (env.type) {
    case "run_status": {
      const status = String(d.status || "");
      if (!status) return run;
      let next: RunState = { ...run, status };
      if (TERMINAL.has(status) && run.items.some((it) => it.kind === "plan" && it.decision === "pending"))
        next = { ...next, items: next.items.map((it) => (it.kind === "plan" && it.decision === "pending" ? { ...it, decision: "closed" } : it)) };
      if (TERMINAL.has(status) && run.items.some((it) => it.kind === "tool" && it.status === "running"))
        next = { ...next, items: next.items.map((it) => (it.kind === "tool" && it.status === "running" ? { ...it, status: "failed" } : it)) };
      return next;
    }
    case "assistant_delta": {
      const text = String(d.text ?? "");
      if (!text) return run;
      if (agentId) {
        const [l, r] = lane(run, agentId, d.agent_name);
        return setLane(r, { ...l, text: l.text + text });
      }
      return appendText(run, text);
    }
    case "assistant_reasoning": {
      const text = String(d.text ?? "");
      if (agentId) {
        const [l, r] = lane(run, agentId, d.agent_name);
        return setLane(r, { ...l, reasoning: l.reasoning + text });
      }
      return { ...run, reasoning: run.reasoning + text };
    }
    case "assistant_reset": {
      // The partial answer of the attempt that failed is thrown away: the
      // text written since the last tool card.
      const i = lastIndex(run.items, (it) => it.kind !== "text" && it.kind !== "info");
      const items = run.items.filter((it, idx) => !(idx > i && it.kind === "text"));
      return withItem({ ...run, items }, { kind: "info", tone: "reset", text: String(d.reason || "") });
    }
    case "assistant_note": {
      const text = String(d.text ?? "").trim();
      if (!text) return run;
      if (agentId) {
        const [l, r] = lane(run, agentId);
        return setLane(r, { ...l, text: l.text + (l.text ? "\n\n" : "") + text + "\n\n" });
      }
      // The note repeats the text streamed with the tool calls: keep one copy.
      const last = run.items[run.items.length - 1];
      if (last && last.kind === "text" && last.text.trim() === text) {
        return replaceAt(run, run.items.length - 1, { kind: "note", key: last.key, text });
      }
      return withItem(run, { kind: "note", text });
    }
    case "assistant_message":
      return { ...run, final: { message_id: Number(d.message_id), content: String(d.content ?? ""), meta: d.meta || {} } };
    case "model_used":
      return { ...run, model: String(d.model || ""), modelId: String(d.model_id || "") };
    case "model_usage":
      return { ...run, usage: d, model: run.model || String(d.model || "") };
    case "notice":
      return { ...run, log: [...run.log, { level: String(d.level || "info"), message: String(d.message || ""), ts: env.ts }] };
    case "plan":
      return withItem(run, {
        kind: "plan", plan: d.plan || {}, multi: !!d.multi, decision: d.auto_approved ? "auto" : "pending",
      });
    case "tool_call":
      return withItem(run, { kind: "tool", name: String(d.name || ""), args: d.args ?? {}, output: "", status: "running" });
    case "tool_output": {
      const i = lastIndex(run.items, (it) => it.kind === "tool" && it.status === "running");
      if (i < 0) return run;
      const t = run.items[i] as ToolItem;
      let piece = String(d.text ?? "");
      if (piece && !piece.endsWith("\n")) piece += "\n";
      return replaceAt(run, i, { ...t, output: clip(t.output + piece) });
    }
    case "tool_result": {
      const name = String(d.name || "");
      const result = { ok: !!d.ok, status: d.status, kind: d.kind, output: d.output, error: d.error, data: d.data };
      const status: ToolStatus = d.ok ? "ok" : "failed";
      const i = lastIndex(run.items, (it) => it.kind === "tool" && it.status === "running" && it.name === name);
      if (i < 0) return withItem(run, { kind: "tool", name, args: {}, output: "", status, result });
      return replaceAt(run, i, { ...(run.items[i] as ToolItem), status, result });
    }
    case "agent_status": {
      const id = String(d.agent_id || "");
      if (!id) return run;
      const [l, r] = lane(run, id, d.name);
      return setLane(r, {
        ...l, name: d.name || l.name, role: d.role ?? l.role, status: d.status || l.status,
        progress: typeof d.progress === "number" ? d.progress : l.progress, output: d.output ?? l.output,
      });
    }
    case "agents_complete":
      return { ...run, agentsComplete: Array.isArray(d.agents) ? d.agents : [] };
    case "memory_added":
      return withItem(run, { kind: "info", tone: "memory", text: String(d.content || ""), data: d });
    case "context_compressed":
      return withItem(run, { kind: "info", tone: "compressed", text: String(d.summary || ""), data: d });
    default:
      return run;
  }
}

// Folds a batch of envelopes into the run map; runs unknown so far (started
// elsewhere, e.g. by the scheduler) are created from their first event.
export function reduceRuns(runs: Record<string, RunState>, events: Envelope[]): Record<string, RunState> {
  let out = runs;
  for (const env of events) {
    if (!isRunEvent(env)) continue;
    const id: string = env.data.run_id;
    const have = out[id] || newRun(id, env.data.session_id || "", env.data.project_id || "", env.ts);
    const next = reduceRun(
      have.sessionId || !env.data.session_id ? have : { ...have, sessionId: env.data.session_id }, env);
    if (next !== out[id]) {
      if (out === runs) out = { ...runs };
      out[id] = next;
    }
  }
  return out;
}

export function decidePlan(run: RunState, key: number, decision: PlanDecision, error?: string): RunState {
  return { ...run, items: run.items.map((it) => (it.kind === "plan" && it.key === key ? { ...it, decision, error } : it)) };
}

// The main answer text streamed so far (all text items joined).
export function liveText(run: RunState): string {
  return run.items.filter((it) => it.kind === "text").map((it) => (it as TextItem).text).join("");
}
