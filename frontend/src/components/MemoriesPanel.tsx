import { useCallback, useEffect, useState } from "react";
import { T } from "../i18n";
import { act, api, enc } from "../lib/api";
import { useStore } from "../lib/store";
import type { Json } from "../lib/types";

export function MemoriesPanel() {
  const pid = useStore((s) => s.activeProject);
  // Runs that remember something reload the list (memory_added).
  const memoryEvents = useStore((s) => s.memoryTick);
  const [all, setAll] = useState(false);
  const [list, setList] = useState<Json[]>([]);
  const [form, setForm] = useState({ content: "", tags: "", scope: "project" });
  const [error, setError] = useState("");
  const load = useCallback(async () => {
    const r = await api.get(`/api/memories?project_id=${all ? "" : enc(pid)}`);
    setList(r.memories || []);
  }, [all, pid]);
  useEffect(() => { load().catch((e) => setError(e.message)); }, [load, memoryEvents]);
  const add = async (e: React.FormEvent) => {
    e.preventDefault();
    setError("");
    try {
      await act("post", "/api/memories", { ...form, project_id: form.scope === "global" ? "" : pid });
      setForm({ ...form, content: "", tags: "" });
      await load();
    } catch (err) { setError(err instanceof Error ? err.message : String(err)); }
  };
  const remove = async (id: string) => {
    try { await act("del", `/api/memories/${enc(id)}`); await load(); } catch (err) { setError(err instanceof Error ? err.message : String(err)); }
  };
  return (
    <div className="memories" data-panel="memories">
      <div className="segmented">
        <button className={"seg" + (!all ? " active" : "")} onClick={() => setAll(false)}>{T.memories.thisProject}</button>
        <button className={"seg" + (all ? " active" : "")} onClick={() => setAll(true)}>{T.memories.all}</button>
      </div>
      <form className="memory-form" onSubmit={add}>
        <textarea className="input" rows={2} aria-label={T.memories.content} placeholder={T.memories.content} value={form.content} onChange={(e) => setForm({ ...form, content: e.target.value })} />
        <div className="row-actions">
          <input className="input" aria-label={T.memories.tags} placeholder={T.memories.tags} value={form.tags} onChange={(e) => setForm({ ...form, tags: e.target.value })} />
          <select className="select" aria-label={T.memories.scope} value={form.scope} onChange={(e) => setForm({ ...form, scope: e.target.value })}>
            {Object.entries(T.memories.scopes).map(([id, n]) => <option key={id} value={id}>{n}</option>)}
          </select>
          <button className="btn btn-primary" type="submit">{T.memories.add}</button>
        </div>
        {error && <div className="field-error" role="alert">{error}</div>}
      </form>
      {list.length === 0 && <p className="muted">{T.memories.empty}</p>}
      <div className="memory-list">
        {list.map((m) => (
          <div key={m.id} className="memory-row" data-memory={m.id}>
            <div className="memory-content">{m.content}</div>
            <div className="muted small">{T.memories.scopes[m.scope] || m.scope}{m.tags ? ` · ${m.tags}` : ""}</div>
            <button className="btn btn-sm" onClick={() => remove(m.id)}>{T.sidebar.delete}</button>
          </div>
        ))}
      </div>
    </div>
  );
}
