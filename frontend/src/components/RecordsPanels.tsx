// The audit log (newest first, by project), the service log and the counts.
import { useCallback, useEffect, useState } from "react";
import { T } from "../i18n";
import { api, enc } from "../lib/api";
import { useStore } from "../lib/store";
import type { Json } from "../lib/types";

const time = (ts: number) => new Date(ts * 1000).toLocaleString("zh-CN", { hour12: false });

export function AuditPanel() {
  const projects = useStore((s) => s.projects);
  const [pid, setPid] = useState("");
  const [rows, setRows] = useState<Json[]>([]);
  const [error, setError] = useState("");
  const load = useCallback(async () => { const r = await api.get(`/api/audit?limit=500&project_id=${enc(pid)}`); setRows(r.audit || []); }, [pid]);
  useEffect(() => { load().catch((e) => setError(e.message)); }, [load]);
  return (
    <div className="panel-page wide" data-panel="audit">
      <div className="panel-head"><h2>{T.audit.title}</h2>
        <select className="select" aria-label={T.audit.allProjects} value={pid} onChange={(e) => setPid(e.target.value)}>
          <option value="">{T.audit.allProjects}</option>
          {projects.map((p) => <option key={p.id} value={p.id}>{p.name}</option>)}
        </select>
        <button className="btn btn-sm" onClick={() => load()}>{T.logs.refresh}</button>
      </div>
      {error && <div className="field-error">{error}</div>}
      {rows.length === 0 ? <p className="muted">{T.audit.empty}</p> : (
        <table className="table">
          <thead><tr><th>{T.audit.time}</th><th>{T.audit.action}</th><th>{T.audit.target}</th><th>{T.audit.detail}</th><th>{T.audit.status}</th><th>{T.audit.actor}</th></tr></thead>
          <tbody>
            {rows.map((r) => (
              <tr key={r.id} data-audit={r.action}>
                <td className="nowrap muted">{time(r.ts)}</td><td className="mono">{r.action}</td><td className="ellipsis-cell" title={r.target}>{r.target}</td>
                <td className="ellipsis-cell" title={r.detail}>{r.detail}</td>
                <td><span className={"chip" + (r.status === "ok" || r.status === "approved" ? " chip-ok" : r.status === "denied" || r.status === "error" ? " chip-failed" : "")}>{r.status}</span></td>
                <td>{T.audit.actors[r.actor] || r.actor}</td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </div>
  );
}

export function LogsPanel() {
  const [logs, setLogs] = useState<Json[]>([]);
  const [stats, setStats] = useState<Json>({});
  const load = useCallback(async () => {
    const [l, s] = await Promise.all([api.get("/api/logs?lines=600"), api.get("/api/stats")]);
    setLogs(l.logs || []);
    setStats(s.stats || {});
  }, []);
  useEffect(() => { load().catch(() => undefined); }, [load]);
  useEffect(() => { const el = document.querySelector(".log-box"); if (el) el.scrollTop = el.scrollHeight; }, [logs]);
  return (
    <div className="panel-page wide" data-panel="logs">
      <div className="panel-head"><h2>{T.logs.title}</h2><button className="btn btn-sm" onClick={() => load()}>{T.logs.refresh}</button></div>
      <div className="stats" aria-label={T.logs.stats}>
        {Object.entries(stats).map(([k, v]) => <span key={k} className="stat"><b>{String(v)}</b><span className="muted small">{k}</span></span>)}
      </div>
      <div className="log-box">
        {logs.length === 0 && <span className="muted">{T.logs.empty}</span>}
        {logs.map((l, i) => (
          <div key={i} className={"log-row level-" + String(l.level).toLowerCase()}>
            <span className="muted">{time(l.ts).split(" ")[1]}</span> <span className="lvl">{l.level}</span> <span className="muted">{l.logger}</span> {l.message}
          </div>
        ))}
      </div>
    </div>
  );
}
