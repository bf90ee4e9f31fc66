import { useMemo, useState } from "react";
import { T } from "../i18n";
import * as A from "../lib/actions";
import { getState, setState, useStore } from "../lib/store";
import { confirmDialog, promptDialog } from "./Dialog";
import { Icon } from "./Icon";

const PANELS = ["chat", "files", "lab", "notes", "schedules", "extensions", "settings", "audit", "logs"] as const;

function fail(e: unknown) {
  A.toast("error", e instanceof Error ? e.message : String(e));
}

// Sessions with cards that wait for the user, for the badge on each row.
function usePendingBySession(): Record<string, number> {
  const approvals = useStore((s) => s.approvals);
  const asks = useStore((s) => s.asks);
  return useMemo(() => {
    const out: Record<string, number> = {};
    for (const c of [...Object.values(approvals), ...Object.values(asks)])
      if (c.state === "open" && c.req.session_id) out[c.req.session_id] = (out[c.req.session_id] || 0) + 1;
    return out;
  }, [approvals, asks]);
}

function AddProject({ onDone }: { onDone: () => void }) {
  const [root, setRoot] = useState("");
  const [name, setName] = useState("");
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);
  const submit = async (e: React.FormEvent) => {
    e.preventDefault();
    setBusy(true);
    setError("");
    try {
      await A.addProject(root, name);
      onDone();
    } catch (err) {
      setError(err instanceof Error ? err.message : String(err));
    } finally {
      setBusy(false);
    }
  };
  return (
    <form className="add-project" onSubmit={submit}>
      <input className="input" autoFocus placeholder={T.sidebar.addProjectHint} aria-label={T.sidebar.addProjectHint}
        value={root} onChange={(e) => setRoot(e.target.value)} onKeyDown={(e) => e.key === "Escape" && onDone()} />
      <input className="input" placeholder={T.sidebar.addProjectName} aria-label={T.sidebar.addProjectName}
        value={name} onChange={(e) => setName(e.target.value)} />
      {error && <div className="field-error" role="alert">{error}</div>}
      <div className="row-actions">
        <button type="button" className="btn btn-sm" onClick={onDone}>{T.common.cancel}</button>
        <button type="submit" className="btn btn-sm btn-primary" disabled={busy}>{T.sidebar.addProject}</button>
      </div>
    </form>
  );
}

export function Sidebar() {
  const projects = useStore((s) => s.projects);
  const activeProject = useStore((s) => s.activeProject);
  const sessions = useStore((s) => s.sessions);
  const activeSession = useStore((s) => s.activeSession);
  const panel = useStore((s) => s.panel);
  const collapsed = useStore((s) => s.sidebarCollapsed);
  const runs = useStore((s) => s.runs);
  const sessionRun = useStore((s) => s.sessionRun);
  const pending = usePendingBySession();
  const [adding, setAdding] = useState(false);

  if (collapsed)
    return (
      <nav className="sidebar collapsed" aria-label={T.sidebar.projects}>
        <button className="icon-btn" aria-label={T.sidebar.expand} title={T.sidebar.expand} onClick={() => setState(() => ({ sidebarCollapsed: false }))}><Icon name="sidebar" /></button>
        {PANELS.map((p) => (
          <button key={p} className={"icon-btn" + (panel === p ? " active" : "")} aria-label={T.panels[p]} title={T.panels[p]}
            onClick={() => setState(() => ({ panel: p }))}><Icon name={p} /></button>
        ))}
      </nav>
    );

  const rename = async (sid: string, title: string) => {
    const v = await promptDialog(T.sidebar.renamePrompt, title);
    if (v && v.trim() && v !== title) A.updateSession(sid, { title: v.trim() }).catch(fail);
  };
  const removeSession = async (sid: string, title: string) => {
    if (await confirmDialog(T.sidebar.confirmDeleteSession(title))) A.deleteSession(sid).catch(fail);
  };
  const removeProject = async (pid: string, name: string) => {
    if (await confirmDialog(T.sidebar.confirmDeleteProject(name))) A.deleteProject(pid).catch(fail);
  };

  return (
    <nav className="sidebar" aria-label={T.sidebar.projects}>
      <div className="side-head">
        <span className="side-title">{T.sidebar.projects}</span>
        <div className="side-head-actions">
          <button className="icon-btn" aria-label={T.sidebar.addProject} title={T.sidebar.addProject} onClick={() => setAdding(true)}><Icon name="plus" /></button>
          <button className="icon-btn" aria-label={T.sidebar.collapse} title={T.sidebar.collapse} onClick={() => setState(() => ({ sidebarCollapsed: true }))}><Icon name="sidebar" /></button>
        </div>
      </div>
      {adding && <AddProject onDone={() => setAdding(false)} />}
      <div className="side-scroll">
        {projects.length === 0 && !adding && <p className="side-empty">{T.sidebar.noProjects}</p>}
        {projects.map((p) => {
          const active = p.id === activeProject;
          return (
            <div key={p.id} className={"project" + (active ? " active" : "")}>
              <div className="project-row" title={p.root}>
                <button className="project-name" aria-expanded={active} onClick={() => !active && A.selectProject(p.id).catch(fail)}>
                  <Icon name="folder" />
                  <span className="ellipsis">{p.name}</span>
                  {!!p.pinned && <Icon name="pin" size={12} className="pin-mark" />}
                </button>
                <div className="hover-actions">
                  <button className="icon-btn sm" aria-label={p.pinned ? T.sidebar.unpin : T.sidebar.pin} title={p.pinned ? T.sidebar.unpin : T.sidebar.pin}
                    onClick={() => A.pinProject(p.id, !p.pinned).catch(fail)}><Icon name="pin" size={14} /></button>
                  <button className="icon-btn sm" aria-label={T.sidebar.delete} title={T.sidebar.delete} onClick={() => removeProject(p.id, p.name)}><Icon name="trash" size={14} /></button>
                </div>
              </div>
              {active && (
                <div className="sessions">
                  <button className="new-session" onClick={() => A.newSession().catch(fail)}><Icon name="plus" size={14} />{T.sidebar.newSession}</button>
                  {sessions.length === 0 && <p className="side-empty">{T.sidebar.noSessions}</p>}
                  {sessions.map((x) => {
                    const rid = sessionRun[x.id];
                    const running = rid && runs[rid]?.status === "running";
                    return (
                      <div key={x.id} className={"session-row" + (x.id === activeSession && panel === "chat" ? " active" : "")}>
                        <button className="session-name" onClick={() => A.openSession(x.id).catch(fail)} title={x.title}>
                          {running ? <span className="dot-running" aria-label={T.chat.running} /> : null}
                          <span className="ellipsis">{x.title}</span>
                          {!!x.pinned && <Icon name="pin" size={12} className="pin-mark" />}
                          {pending[x.id] ? <span className="badge-pending" title={T.sidebar.pendingElsewhere(pending[x.id])}>{pending[x.id]}</span> : null}
                        </button>
                        <div className="hover-actions">
                          <button className="icon-btn sm" aria-label={x.pinned ? T.sidebar.unpin : T.sidebar.pin} title={x.pinned ? T.sidebar.unpin : T.sidebar.pin}
                            onClick={() => A.updateSession(x.id, { pinned: !x.pinned }).catch(fail)}><Icon name="pin" size={14} /></button>
                          <button className="icon-btn sm" aria-label={T.sidebar.rename} title={T.sidebar.rename} onClick={() => rename(x.id, x.title)}><Icon name="edit" size={14} /></button>
                          <button className="icon-btn sm" aria-label={T.sidebar.delete} title={T.sidebar.delete} onClick={() => removeSession(x.id, x.title)}><Icon name="trash" size={14} /></button>
                        </div>
                      </div>
                    );
                  })}
                </div>
              )}
            </div>
          );
        })}
      </div>
      <div className="panel-switch" role="tablist">
        {PANELS.map((p) => (
          <button key={p} role="tab" aria-selected={panel === p} className={"panel-btn" + (panel === p ? " active" : "")}
            onClick={() => { setState(() => ({ panel: p })); if (p === "chat" && !getState().activeSession && getState().sessions[0]) A.openSession(getState().sessions[0].id).catch(fail); }}>
            <Icon name={p} size={15} /><span>{T.panels[p]}</span>
          </button>
        ))}
      </div>
    </nav>
  );
}
