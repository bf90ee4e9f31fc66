// What the page does: loading records, chatting, answering cards, and
// following the event stream.
import { act, api, enc } from "./api";
import { frameBatcher } from "./frameBatcher";
import { decidePlan, newRun, reduceRuns, TERMINAL, type PlanDecision } from "./runReducer";
import { getState, setState, type CardState } from "./store";
import type { Approval, Ask, Bootstrap, Envelope, Json, Message, Session } from "./types";
import { setLanguage } from "../i18n";

let toastSeq = 1;
export function toast(level: string, message: string, title?: string) {
  const id = toastSeq++;
  setState((s) => ({ toasts: [...s.toasts, { id, level, message, title }].slice(-5) }));
  if (level !== "error") setTimeout(() => dismissToast(id), level === "warn" ? 8000 : 5000);
}
export function dismissToast(id: number) {
  setState((s) => ({ toasts: s.toasts.filter((t) => t.id !== id) }));
}

function errText(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

export function applyTheme(theme: string) {
  document.documentElement.dataset.theme = theme === "dark" ? "dark" : "light";
}

function applySettings(settings: Record<string, Json>) {
  setLanguage(settings.language);
  applyTheme(settings.theme);
  setState(() => ({ settings }));
}

export async function loadBootstrap() {
  try {
    const boot: Bootstrap = await api.get("/api/bootstrap");
    applySettings(boot.settings || {});
    const active = boot.active_project || "";
    setState(() => ({ boot, models: boot.models || [], projects: boot.projects || [], activeProject: active, sessions: boot.sessions || [], bootError: "" }));
    const first = (boot.sessions || [])[0];
    if (first) await openSession(first.id);
  } catch (e) {
    setState(() => ({ bootError: errText(e) }));
  }
}

export async function reloadSettings() {
  const r = await api.get("/api/settings");
  if (r.settings) applySettings(r.settings);
}

export async function refreshModels() {
  const r = await api.get("/api/models");
  setState(() => ({ models: r.models || [] }));
}

export async function refreshProjects() {
  const r = await api.get("/api/projects");
  setState(() => ({ projects: r.projects || [] }));
}

export async function refreshSessions(pid = getState().activeProject) {
  if (!pid) return setState(() => ({ sessions: [] }));
  const r = await api.get(`/api/projects/${enc(pid)}/sessions`);
  if (getState().activeProject === pid) setState(() => ({ sessions: r.sessions || [] }));
}

export async function selectProject(pid: string) {
  setState(() => ({ activeProject: pid, sessions: [], activeSession: "" }));
  await refreshSessions(pid);
  const first = getState().sessions[0];
  if (first) await openSession(first.id);
}

export async function loadMessages(sid: string) {
  const r = await api.get(`/api/sessions/${enc(sid)}/messages`);
  const msgs: Message[] = r.messages || [];
  setState((s) => {
    const patch: Partial<ReturnType<typeof getState>> = { messages: { ...s.messages, [sid]: msgs } };
    if (r.session) patch.sessions = s.sessions.map((x) => (x.id === sid ? { ...x, ...r.session } : x));
    return patch;
  });
}

export async function refreshContext(sid: string) {
  try {
    const c = await api.get(`/api/sessions/${enc(sid)}/context`);
    if (c && c.ok) setState((s) => ({ context: { ...s.context, [sid]: c } }));
  } catch {
    /* the gauge keeps its last figure */
  }
}

export async function openSession(sid: string) {
  setState(() => ({ activeSession: sid, panel: "chat" }));
  await Promise.all([loadMessages(sid).catch((e) => toast("error", errText(e))), refreshContext(sid)]);
}

export async function addProject(root: string, name: string) {
  const r = await act("post", "/api/projects", { root, name });
  await refreshProjects();
  setState(() => ({ activeProject: r.project.id, sessions: r.sessions || [], activeSession: "" }));
  await newSession();
}

export async function pinProject(pid: string, pinned: boolean) {
  await act("patch", `/api/projects/${enc(pid)}`, { pinned });
  await refreshProjects();
}

export async function deleteProject(pid: string) {
  await act("del", `/api/projects/${enc(pid)}`);
  await refreshProjects();
  const s = getState();
  if (s.activeProject === pid) {
    const next = s.projects[0];
    if (next) await selectProject(next.id);
    else setState(() => ({ activeProject: "", sessions: [], activeSession: "" }));
  }
}

export async function newSession() {
  const s = getState();
  if (!s.activeProject) return;
  const current = s.sessions.find((x) => x.id === s.activeSession);
  const r = await act("post", "/api/sessions", { project_id: s.activeProject, mode: current?.mode || "plan" });
  await refreshSessions();
  await openSession(r.session.id);
}

export async function updateSession(sid: string, fields: Partial<Session>) {
  const r = await act("patch", `/api/sessions/${enc(sid)}`, fields);
  if (r.session) setState((s) => ({ sessions: s.sessions.map((x) => (x.id === sid ? { ...x, ...r.session } : x)) }));
  if ("pinned" in fields) await refreshSessions();
  if ("model_id" in fields) await refreshContext(sid);
}

export async function deleteSession(sid: string) {
  await act("del", `/api/sessions/${enc(sid)}`);
  await refreshSessions();
  if (getState().activeSession === sid) {
    const next = getState().sessions[0];
    if (next) await openSession(next.id);
    else setState(() => ({ activeSession: "" }));
  }
}

export async function setSetting(patch: Record<string, Json>) {
  const r = await act("post", "/api/settings", { patch });
  if (r.settings) applySettings(r.settings);
}

// Sends a chat message; the run then reports through the event stream.
export async function sendChat(sid: string, text: string, images: { name: string; data: string }[], mode: string, multi: boolean) {
  const body: Json = { session_id: sid, text, mode, multi_agent: multi };
  if (images.length) body.images = images;
  const r = await act("post", "/api/chat", body);
  const rid: string = r.run_id;
  const optimistic: Message = {
    id: -Date.now(), role: "user", content: text, meta: { kind: "user", ...(images.length ? { images } : {}), run_id: rid },
    created_at: Date.now() / 1000,
  };
  setState((s) => ({
    runs: s.runs[rid] ? s.runs : { ...s.runs, [rid]: newRun(rid, sid, r.project_id || "") },
    sessionRun: { ...s.sessionRun, [sid]: rid },
    messages: { ...s.messages, [sid]: [...(s.messages[sid] || []), optimistic] },
  }));
  refreshSessions().catch(() => undefined); // the first message names the session
  return rid;
}

export async function cancelRun(rid: string) {
  return act("post", `/api/runs/${enc(rid)}/cancel`, {});
}

export async function decidePlanCard(rid: string, key: number, approved: boolean, feedback: string) {
  const decision: PlanDecision = approved ? "approved" : "rejected";
  try {
    await act("post", `/api/runs/${enc(rid)}/approve_plan`, { approved, feedback });
    setState((s) => (s.runs[rid] ? { runs: { ...s.runs, [rid]: decidePlan(s.runs[rid], key, decision) } } : {}));
  } catch (e) {
    setState((s) => (s.runs[rid] ? { runs: { ...s.runs, [rid]: decidePlan(s.runs[rid], key, "pending", errText(e)) } } : {}));
  }
}

function setApproval(id: string, patch: Partial<CardState<Approval>>) {
  setState((s) => (s.approvals[id] ? { approvals: { ...s.approvals, [id]: { ...s.approvals[id], ...patch } } } : {}));
}
function setAsk(id: string, patch: Partial<CardState<Ask>>) {
  setState((s) => (s.asks[id] ? { asks: { ...s.asks, [id]: { ...s.asks[id], ...patch } } } : {}));
}

export async function decideApproval(id: string, decision: "allow" | "deny", remember = false) {
  setApproval(id, { state: "busy", error: undefined });
  try {
    await act("post", `/api/approvals/${enc(id)}`, { decision, remember });
    setApproval(id, { state: decision === "allow" ? "allowed" : "denied" });
  } catch (e) {
    setApproval(id, { state: "closed", error: errText(e) });
  }
}

export async function answerAsk(id: string, answer: string, via: string) {
  setAsk(id, { state: "busy", error: undefined });
  try {
    await act("post", `/api/asks/${enc(id)}`, { answer, via });
    setAsk(id, { state: via === "skip" ? "skipped" : "answered", answer });
  } catch (e) {
    setAsk(id, { state: "closed", error: errText(e) });
  }
}

// Open approvals and questions after every (re)connection: events published
// while the stream was down are not replayed.
export async function reloadPending() {
  const [a, q] = await Promise.all([api.get("/api/approvals/pending"), api.get("/api/asks/pending")]);
  setState((s) => {
    const approvals = { ...s.approvals };
    const open = new Set<string>();
    for (const req of (a.approvals || []) as Approval[]) {
      open.add(req.id);
      if (!approvals[req.id] || approvals[req.id].state === "open") approvals[req.id] = { req: { ...approvals[req.id]?.req, ...req }, state: "open" };
    }
    for (const [id, c] of Object.entries(approvals)) if (c.state === "open" && !open.has(id)) approvals[id] = { ...c, state: "closed" };
    const asks = { ...s.asks };
    const openAsks = new Set<string>();
    for (const req of (q.asks || []) as Ask[]) {
      openAsks.add(req.id);
      if (!asks[req.id] || asks[req.id].state === "open") asks[req.id] = { req: { ...asks[req.id]?.req, ...req }, state: "open" };
    }
    for (const [id, c] of Object.entries(asks)) if (c.state === "open" && !openAsks.has(id)) asks[id] = { ...c, state: "closed" };
    return { approvals, asks };
  });
}

// Applies one frame's events: runs through the reducer, the rest here.
export function applyEvents(events: Envelope[]) {
  const ended: string[] = [];
  const finals: { sid: string; msg: Message }[] = [];
  setState((s) => {
    const runs = reduceRuns(s.runs, events);
    let approvals = s.approvals;
    let asks = s.asks;
    let sessionRun = s.sessionRun;
    for (const env of events) {
      const d = env.data || {};
      if (env.type === "approval" && d.id) {
        approvals = { ...approvals, [d.id]: { req: d, state: "open" } };
      } else if (env.type === "ask_user" && d.id) {
        asks = { ...asks, [d.id]: { req: d, state: "open" } };
      } else if (env.type === "run_status" && d.run_id) {
        if (d.session_id && sessionRun[d.session_id] !== d.run_id && d.status === "running")
          sessionRun = { ...sessionRun, [d.session_id]: d.run_id };
        if (TERMINAL.has(d.status)) {
          ended.push(d.session_id || runs[d.run_id]?.sessionId || "");
          const closeOpen = <T extends { run_id?: string }>(m: Record<string, CardState<T>>) => {
            let out = m;
            for (const [id, c] of Object.entries(m))
              if (c.req.run_id === d.run_id && (c.state === "open" || c.state === "busy")) {
                if (out === m) out = { ...m };
                out[id] = { ...c, state: "closed" };
              }
            return out;
          };
          approvals = closeOpen(approvals);
          asks = closeOpen(asks);
        }
      } else if (env.type === "assistant_message" && d.session_id) {
        finals.push({ sid: d.session_id, msg: { id: Number(d.message_id), role: "assistant", content: d.content ?? "", meta: d.meta || {}, created_at: env.ts } });
      }
    }
    let messages = s.messages;
    for (const f of finals) {
      const list = messages[f.sid];
      if (!list || list.some((m) => m.id === f.msg.id)) continue;
      messages = { ...messages, [f.sid]: [...list, f.msg] };
    }
    return { runs, approvals, asks, sessionRun, messages };
  });
  for (const env of events) {
    const d = env.data || {};
    if (env.type === "hello") {
      setState(() => ({ connected: true }));
      reloadPending().catch(() => undefined);
    } else if (env.type === "notice" && d.level && d.level !== "silent") {
      toast(d.level, String(d.message || ""));
    } else if (env.type === "notification") {
      toast(d.level || "info", String(d.message || ""), d.title);
    } else if (env.type === "memory_added") {
      setState((s) => ({ memoryTick: s.memoryTick + 1 }));
    } else if (env.type === "settings_changed" && d.settings) {
      applySettings(d.settings);
    }
  }
  for (const sid of new Set(ended)) {
    if (!sid) continue;
    refreshContext(sid);
    if (sid === getState().activeSession) loadMessages(sid).catch(() => undefined);
    refreshSessions().catch(() => undefined);
  }
}

let source: EventSource | null = null;
export function connectEvents() {
  if (source) return;
  const batch = frameBatcher<Envelope>(applyEvents);
  source = new EventSource("/api/events", { withCredentials: true });
  source.onmessage = (ev) => {
    try {
      batch.push(JSON.parse(ev.data));
    } catch {
      /* a frame that is not JSON is skipped */
    }
  };
  source.onerror = () => setState(() => ({ connected: false }));
}
