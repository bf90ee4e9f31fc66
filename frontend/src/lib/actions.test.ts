import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { applyEvents, reloadPending } from "./actions";
import { getState, resetState, setState } from "./store";
import type { Envelope } from "./types";

const ev = (type: string, data: Record<string, unknown>): Envelope => ({ type, data, ts: 1 });

function answer(routes: Record<string, unknown>) {
  return vi.fn(async (url: string) => ({ ok: true, status: 200, json: async () => routes[url] })) as unknown as typeof fetch;
}

beforeEach(() => resetState());
afterEach(() => vi.unstubAllGlobals());

describe("cards from events", () => {
  it("opens approval and question cards and closes the open ones when their run ends", () => {
    applyEvents([
      ev("approval", { id: "ap-1", kind: "write", title: "写入文件 a", run_id: "run-1", session_id: "s" }),
      ev("approval", { id: "ap-2", kind: "exec", title: "执行终端命令", run_id: "run-2", session_id: "s" }),
      ev("ask_user", { id: "ask-1", question: "哪个？", options: [], context: "", run_id: "run-1", session_id: "s" }),
    ]);
    setState((s) => ({ approvals: { ...s.approvals, "ap-1": { ...s.approvals["ap-1"], state: "allowed" } } }));
    applyEvents([ev("run_status", { status: "cancelled", run_id: "run-1", session_id: "" })]);
    const s = getState();
    expect(s.approvals["ap-1"].state).toBe("allowed"); // a decided card keeps its outcome
    expect(s.asks["ask-1"].state).toBe("closed");
    expect(s.approvals["ap-2"].state).toBe("open"); // another run's card stays
  });

  it("appends the final message once to a loaded session", () => {
    setState(() => ({ messages: { s: [] } }));
    const msg = ev("assistant_message", { message_id: 5, content: "好", meta: {}, run_id: "run-1", session_id: "s" });
    applyEvents([msg]);
    applyEvents([msg]);
    expect(getState().messages.s.map((m) => m.id)).toEqual([5]);
    expect(getState().runs["run-1"].final?.content).toBe("好");
  });
});

describe("pending lists after a (re)connection", () => {
  it("adds what opened meanwhile and closes what was answered elsewhere", async () => {
    applyEvents([
      ev("approval", { id: "ap-old", kind: "write", title: "旧", run_id: "r", session_id: "s" }),
      ev("ask_user", { id: "ask-old", question: "旧问题", options: [], context: "", run_id: "r", session_id: "s" }),
    ]);
    vi.stubGlobal("fetch", answer({
      "/api/approvals/pending": { approvals: [{ id: "ap-new", kind: "delete", title: "删除 x", run_id: "r2", session_id: "s" }] },
      "/api/asks/pending": { asks: [{ id: "ask-old", question: "旧问题", options: ["A"], context: "", run_id: "r", session_id: "s" }] },
    }));
    await reloadPending();
    const s = getState();
    expect(s.approvals["ap-old"].state).toBe("closed");
    expect(s.approvals["ap-new"]).toMatchObject({ state: "open", req: { title: "删除 x" } });
    expect(s.asks["ask-old"]).toMatchObject({ state: "open", req: { options: ["A"] } });
  });
});
