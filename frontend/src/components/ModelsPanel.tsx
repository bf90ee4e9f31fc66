// The model list (keys masked) with add, edit, test, activate and delete.
import { useState } from "react";
import { T } from "../i18n";
import * as A from "../lib/actions";
import { act, enc } from "../lib/api";
import { useStore } from "../lib/store";
import type { Model } from "../lib/types";
import { confirmDialog } from "./Dialog";

interface Form {
  id: string; name: string; base_url: string; api_key: string; model: string; priority: string; context_window: string;
  reasoning_efforts: string[]; reasoning_effort: string; supports_vision: boolean; is_default: boolean; api_key_set?: boolean;
}
const EMPTY: Form = { id: "", name: "", base_url: "", api_key: "", model: "", priority: "0", context_window: "", reasoning_efforts: [], reasoning_effort: "", supports_vision: false, is_default: false };
const fromModel = (m: Model): Form => ({
  id: m.id, name: m.name, base_url: m.base_url, api_key: "", model: m.model, priority: String(m.priority ?? 0), context_window: String(m.context_window || ""),
  reasoning_efforts: m.reasoning_efforts || [], reasoning_effort: m.reasoning_effort || "", supports_vision: !!m.supports_vision, is_default: !!m.is_default, api_key_set: m.api_key_set,
});

export function ModelsPanel() {
  const models = useStore((s) => s.models);
  const tiers = useStore((s) => s.boot?.reasoning_tiers || []);
  const activeId = useStore((s) => String(s.settings.active_model || ""));
  const [form, setForm] = useState<Form>({ ...EMPTY, is_default: models.length === 0 });
  const [error, setError] = useState("");
  const [note, setNote] = useState("");
  const [busy, setBusy] = useState(false);
  const set = <K extends keyof Form>(k: K, v: Form[K]) => setForm({ ...form, [k]: v });
  const body = () => {
    const b: Record<string, unknown> = { ...form, priority: Number(form.priority) || 0, context_window: form.context_window.trim() === "" ? 0 : Number(form.context_window) || 0 };
    delete b.api_key_set;
    if (!form.id) delete b.id;
    return b;
  };
  const run = async (f: () => Promise<void>) => {
    setBusy(true); setError(""); setNote("");
    try { await f(); } catch (err) { setError(err instanceof Error ? err.message : String(err)); }
    setBusy(false);
  };
  const save = (e: React.FormEvent) => {
    e.preventDefault();
    run(async () => {
      await act("post", "/api/models", body());
      await Promise.all([A.refreshModels(), A.reloadSettings()]);
      setForm({ ...EMPTY }); // the typed form is cleared only once saved
    });
  };
  const test = () => run(async () => { const r = await act("post", "/api/models/test", body()); setNote(T.modelsEdit.testOk(r.reply || "")); });
  const activate = (id: string) => run(async () => { await act("post", "/api/models/activate", { id }); await A.reloadSettings(); });
  const remove = async (m: Model) => {
    if (!(await confirmDialog(`${T.models.remove}「${m.name}」？`))) return;
    run(async () => { await act("del", `/api/models/${enc(m.id)}`); await A.refreshModels(); if (form.id === m.id) setForm({ ...EMPTY }); });
  };
  const toggleTier = (id: string, on: boolean) => {
    const list = on ? tiers.map((t) => t.id).filter((t) => t === id || form.reasoning_efforts.includes(t)) : form.reasoning_efforts.filter((t) => t !== id);
    setForm({ ...form, reasoning_efforts: list, reasoning_effort: list.includes(form.reasoning_effort) ? form.reasoning_effort : list[0] || "" });
  };

  return (
    <div data-panel="models">
      {models.length === 0 && <p className="muted">{T.models.empty}</p>}
      <div className="model-list">
        {models.map((m) => (
          <div key={m.id} className={"model-row" + (form.id === m.id ? " editing" : "")} data-model={m.id}>
            <div><b>{m.name}</b> <span className="muted mono small">{m.model}</span>
              {m.id === activeId && <span className="chip chip-ok">{T.models.active}</span>}
              {m.official && <span className="chip">{T.models.official}</span>}
              {m.supports_vision && <span className="chip">{T.models.vision.slice(0, 3)}</span>}</div>
            <div className="muted small mono ellipsis">{m.official ? "" : m.base_url + " · "}{(m.context_window || 0).toLocaleString("zh-CN")} tokens · {m.api_key_set ? T.models.apiKeySet.slice(0, 3) : "—"} · P{m.priority}</div>
            <div className="model-actions">
              {m.id !== activeId && <button className="btn btn-sm" disabled={busy} onClick={() => activate(m.id)}>{T.modelsEdit.activate}</button>}
              {!m.official && <button className="btn btn-sm" onClick={() => { setForm(fromModel(m)); setError(""); setNote(""); }}>{T.modelsEdit.edit}</button>}
              {!m.official && <button className="btn btn-sm" disabled={busy} onClick={() => remove(m)}>{T.models.remove}</button>}
            </div>
          </div>
        ))}
      </div>
      <form className="model-form" onSubmit={save}>
        <h3>{form.id ? `${T.modelsEdit.edit}：${form.name}` : T.models.add}</h3>
        <label>{T.models.name}<input className="input" name="name" value={form.name} onChange={(e) => set("name", e.target.value)} /></label>
        <label>{T.models.baseUrl}<input className="input" name="base_url" value={form.base_url} onChange={(e) => set("base_url", e.target.value)} placeholder="https://…/v1" /></label>
        <label>{T.models.apiKey}<input className="input" name="api_key" type="password" autoComplete="off" value={form.api_key} placeholder={form.api_key_set ? T.models.apiKeySet : ""} onChange={(e) => set("api_key", e.target.value)} /></label>
        <label>{T.models.model}<input className="input" name="model" value={form.model} onChange={(e) => set("model", e.target.value)} /></label>
        <label>{T.models.contextWindow}<input className="input" name="context_window" inputMode="numeric" value={form.context_window} onChange={(e) => set("context_window", e.target.value)} /></label>
        <label>{T.modelsEdit.priority}<input className="input" name="priority" inputMode="numeric" value={form.priority} onChange={(e) => set("priority", e.target.value)} /></label>
        <div className="tier-field">
          <span>{T.modelsEdit.tiers}</span>
          <div className="kind-chips">
            {tiers.map((t) => (
              <label key={t.id} className="check"><input type="checkbox" checked={form.reasoning_efforts.includes(t.id)} onChange={(e) => toggleTier(t.id, e.target.checked)} />{t.name}</label>
            ))}
          </div>
        </div>
        <label>{T.modelsEdit.selectedTier}
          <select className="select wide" value={form.reasoning_effort} onChange={(e) => set("reasoning_effort", e.target.value)}>
            <option value="">{T.modelsEdit.none}</option>
            {tiers.filter((t) => form.reasoning_efforts.includes(t.id)).map((t) => <option key={t.id} value={t.id}>{t.name}</option>)}
          </select>
        </label>
        <label className="check"><input type="checkbox" checked={form.supports_vision} onChange={(e) => set("supports_vision", e.target.checked)} />{T.models.vision}</label>
        <label className="check"><input type="checkbox" checked={form.is_default} onChange={(e) => set("is_default", e.target.checked)} />{T.models.isDefault}</label>
        {error && <div className="field-error" role="alert">{error}</div>}
        {note && <div className="field-ok" role="status">{note}</div>}
        <div className="card-actions">
          <button className="btn btn-primary" type="submit" disabled={busy}>{T.common.save}</button>
          <button className="btn" type="button" disabled={busy} onClick={test}>{T.models.test}</button>
          {form.id && <button className="btn btn-ghost" type="button" onClick={() => setForm({ ...EMPTY })}>{T.modelsEdit.newModel}</button>}
        </div>
      </form>
    </div>
  );
}
