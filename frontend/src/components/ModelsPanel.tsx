// The model list with a form to connect an OpenAI-compatible endpoint.
import { useState } from "react";
import { T } from "../i18n";
import * as A from "../lib/actions";
import { act, enc } from "../lib/api";
import { useStore } from "../lib/store";
import { confirmDialog } from "./Dialog";

export function ModelsPanel() {
  const models = useStore((s) => s.models);
  const activeId = useStore((s) => String(s.settings.active_model || ""));
  const [form, setForm] = useState({ name: "", base_url: "", api_key: "", model: "", context_window: "32768", supports_vision: false, is_default: true });
  const [error, setError] = useState("");
  const [note, setNote] = useState("");
  const [busy, setBusy] = useState(false);
  const set = (k: string, v: unknown) => setForm({ ...form, [k]: v });
  const body = () => ({ ...form, context_window: Number(form.context_window) || 0 });
  const save = async (e: React.FormEvent) => {
    e.preventDefault();
    setBusy(true); setError(""); setNote("");
    try {
      await act("post", "/api/models", body());
      await A.refreshModels();
      await A.reloadSettings();
      setForm({ ...form, name: "", api_key: "", model: "" });
    } catch (err) { setError(err instanceof Error ? err.message : String(err)); }
    setBusy(false);
  };
  const test = async () => {
    setBusy(true); setError(""); setNote("");
    try { const r = await act("post", "/api/models/test", body()); setNote(r.reply || ""); }
    catch (err) { setError(err instanceof Error ? err.message : String(err)); }
    setBusy(false);
  };
  const remove = async (id: string, name: string) => {
    if (!(await confirmDialog(`${T.models.remove}「${name}」？`))) return;
    try { await act("del", `/api/models/${enc(id)}`); await A.refreshModels(); } catch (err) { A.toast("error", err instanceof Error ? err.message : String(err)); }
  };
  return (
    <div className="panel-page">
      <h2>{T.models.title}</h2>
      {models.length === 0 && <p className="muted">{T.models.empty}</p>}
      <div className="model-list">
        {models.map((m) => (
          <div key={m.id} className="model-row">
            <div><b>{m.name}</b> <span className="muted mono small">{m.model}</span>
              {(m.id === activeId || m.is_default) && <span className="chip chip-ok">{T.models.active}</span>}
              {m.official && <span className="chip">{T.models.official}</span>}</div>
            <div className="muted small mono ellipsis">{m.base_url} · {m.context_window.toLocaleString("zh-CN")} tokens</div>
            {!m.official && <button className="btn btn-sm" onClick={() => remove(m.id, m.name)}>{T.models.remove}</button>}
          </div>
        ))}
      </div>
      <form className="model-form" onSubmit={save}>
        <h3>{T.models.add}</h3>
        <label>{T.models.name}<input className="input" value={form.name} onChange={(e) => set("name", e.target.value)} /></label>
        <label>{T.models.baseUrl}<input className="input" value={form.base_url} onChange={(e) => set("base_url", e.target.value)} placeholder="https://…/v1" /></label>
        <label>{T.models.apiKey}<input className="input" type="password" autoComplete="off" value={form.api_key} onChange={(e) => set("api_key", e.target.value)} /></label>
        <label>{T.models.model}<input className="input" value={form.model} onChange={(e) => set("model", e.target.value)} /></label>
        <label>{T.models.contextWindow}<input className="input" inputMode="numeric" value={form.context_window} onChange={(e) => set("context_window", e.target.value)} /></label>
        <label className="check"><input type="checkbox" checked={form.supports_vision} onChange={(e) => set("supports_vision", e.target.checked)} />{T.models.vision}</label>
        <label className="check"><input type="checkbox" checked={form.is_default} onChange={(e) => set("is_default", e.target.checked)} />{T.models.isDefault}</label>
        {error && <div className="field-error" role="alert">{error}</div>}
        {note && <div className="field-ok">{note}</div>}
        <div className="card-actions">
          <button className="btn btn-primary" type="submit" disabled={busy}>{T.common.save}</button>
          <button className="btn" type="button" disabled={busy} onClick={test}>{T.models.test}</button>
        </div>
      </form>
    </div>
  );
}
