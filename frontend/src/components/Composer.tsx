import { useEffect, useMemo, useRef, useState } from "react";
import { T } from "../i18n";
import * as A from "../lib/actions";
import { act, enc } from "../lib/api";
import { getState, setState, useStore } from "../lib/store";
import type { Model, Session } from "../lib/types";
import { Icon } from "./Icon";

interface Img { name: string; data: string }

function readImage(file: File): Promise<Img> {
  return new Promise((resolve, reject) => {
    const r = new FileReader();
    r.onload = () => resolve({ name: (file.name || "image.png").slice(0, 80), data: String(r.result) });
    r.onerror = () => reject(r.error);
    r.readAsDataURL(file);
  });
}

export function activeModel(models: Model[], session: Session | undefined, activeId: string): Model | undefined {
  const id = session?.model_id || activeId;
  return models.find((m) => m.id === id) || models[0];
}

export function SlashSuggestions({ filter, onPick }: { filter: string; onPick: (cmd: string) => void }) {
  const list = T.slash.filter((s) => s.cmd.startsWith(filter.split(/\s/)[0].toLowerCase()));
  if (!list.length) return null;
  return (
    <div className="slash-list" role="listbox" aria-label={T.welcome.tryCommands}>
      {list.map((s) => (
        <button key={s.cmd} role="option" aria-selected={false} className="slash-item" onMouseDown={(e) => { e.preventDefault(); onPick(s.cmd + (s.arg ? " " : "")); }}>
          <span className="mono">{s.cmd}<span className="muted">{s.arg}</span></span><span className="muted">{s.desc}</span>
        </button>
      ))}
    </div>
  );
}

export function Composer({ session, runId, running }: { session: Session; runId: string; running: boolean }) {
  const sid = session.id;
  const boot = useStore((s) => s.boot);
  const models = useStore((s) => s.models);
  const activeId = useStore((s) => String(s.settings.active_model || ""));
  const multiDefault = useStore((s) => !!s.settings.multi_agent_default);
  const draft = useStore((s) => s.drafts[sid] ?? "");
  const [images, setImages] = useState<Img[]>([]);
  const [multi, setMulti] = useState(multiDefault);
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);
  const [stopping, setStopping] = useState(false);
  const [dragging, setDragging] = useState(false);
  const input = useRef<HTMLTextAreaElement>(null);
  const file = useRef<HTMLInputElement>(null);
  const model = activeModel(models, session, activeId);
  const offline = models.length === 0;
  const modes = boot?.modes || [];
  const tiers = boot?.reasoning_tiers || [];

  useEffect(() => { setImages([]); setError(""); input.current?.focus(); }, [sid]);
  useEffect(() => { if (!running) setStopping(false); }, [running]);
  useEffect(() => {
    const el = input.current;
    if (!el) return;
    el.style.height = "auto";
    el.style.height = Math.min(240, el.scrollHeight) + "px";
  }, [draft]);

  const setDraft = (v: string) => setState((s) => ({ drafts: { ...s.drafts, [sid]: v } }));
  const addFiles = async (files: FileList | File[] | null) => {
    const list = Array.from(files || []).filter((f) => f.type.startsWith("image/"));
    if (!list.length) return;
    const read = await Promise.all(list.map(readImage));
    setImages((cur) => [...cur, ...read]);
  };

  const send = async () => {
    const text = (getState().drafts[sid] ?? "").trim();
    if ((!text && !images.length) || busy || running) return;
    setBusy(true);
    setError("");
    try {
      await A.sendChat(sid, text, images, session.mode || "plan", multi);
      setDraft("");
      setImages([]);
    } catch (e) {
      setError(e instanceof Error ? e.message : String(e)); // the draft stays
    } finally {
      setBusy(false);
    }
  };
  const stop = async () => {
    setStopping(true);
    try { await A.cancelRun(runId); } catch (e) { setError(e instanceof Error ? e.message : String(e)); setStopping(false); }
  };
  const setMode = (mode: string) => A.updateSession(sid, { mode }).catch((e) => setError(e.message));
  const setModel = (model_id: string) => A.updateSession(sid, { model_id }).catch((e) => setError(e.message));
  const setTier = async (effort: string) => {
    if (!model) return;
    try {
      await act("post", `/api/models/${enc(model.id)}/effort`, { effort });
      await A.refreshModels();
    } catch (e) { setError(e instanceof Error ? e.message : String(e)); }
  };

  const showSlash = draft.startsWith("/") && !draft.includes("\n") && offline;
  const tierOptions = useMemo(() => tiers.filter((t) => model?.reasoning_efforts?.includes(t.id)), [tiers, model]);

  return (
    <div className={"composer" + (dragging ? " dragging" : "")}
      onDragOver={(e) => { if (e.dataTransfer.types.includes("Files")) { e.preventDefault(); setDragging(true); } }}
      onDragLeave={() => setDragging(false)}
      onDrop={(e) => { e.preventDefault(); setDragging(false); addFiles(e.dataTransfer.files); }}>
      {showSlash && <SlashSuggestions filter={draft} onPick={(c) => { setDraft(c); input.current?.focus(); }} />}
      {images.length > 0 && (
        <div className="attach-row">
          {images.map((im, i) => (
            <div key={i} className={"attach" + (i >= 4 ? " over" : "")}>
              <img src={im.data} alt={im.name} />
              <button className="attach-x" aria-label={T.composer.removeImage} onClick={() => setImages(images.filter((_, j) => j !== i))}><Icon name="close" size={12} /></button>
            </div>
          ))}
          <span className={"muted small" + (images.length > 4 ? " warn-text" : "")}>{images.length}/4</span>
        </div>
      )}
      <textarea ref={input} className="composer-input" rows={1} value={draft} aria-label={T.composer.placeholder}
        placeholder={offline ? T.composer.placeholderOffline : T.composer.placeholder}
        onChange={(e) => setDraft(e.target.value)}
        onPaste={(e) => { const f = Array.from(e.clipboardData.files); if (f.length) { e.preventDefault(); addFiles(f); } }}
        onKeyDown={(e) => {
          if (e.key === "Enter" && !e.shiftKey && !e.nativeEvent.isComposing) { e.preventDefault(); send(); }
        }} />
      {error && <div className="field-error composer-error" role="alert">{error}</div>}
      <div className="composer-bar">
        <div className="segmented" role="radiogroup" aria-label="mode">
          {modes.map((m) => (
            <button key={m.id} role="radio" aria-checked={session.mode === m.id} title={m.desc}
              className={"seg" + (session.mode === m.id ? " active" : "")} onClick={() => setMode(m.id)}>{m.name}</button>
          ))}
        </div>
        <label className="switch" title={T.composer.multiAgentHint}>
          <input type="checkbox" checked={multi} onChange={(e) => setMulti(e.target.checked)} />
          <span className="switch-track" /><span>{T.composer.multiAgent}</span>
        </label>
        <button className="icon-btn" aria-label={T.composer.attach} title={T.composer.attach} onClick={() => file.current?.click()}><Icon name="image" /></button>
        <input ref={file} type="file" accept="image/*" multiple hidden onChange={(e) => { addFiles(e.target.files); e.target.value = ""; }} />
        <div className="spacer" />
        {offline ? (
          <span className="muted small">{T.composer.noModel}</span>
        ) : (
          <>
            <select className="select" aria-label={T.composer.model} value={session.model_id || ""} onChange={(e) => setModel(e.target.value)}>
              <option value="">{T.composer.modelDefault}{!session.model_id && model ? `（${model.name}）` : ""}</option>
              {models.map((m) => <option key={m.id} value={m.id}>{m.name}</option>)}
            </select>
            {tierOptions.length > 0 && (
              <select className="select" aria-label={T.composer.tier} value={model?.reasoning_effort || ""} onChange={(e) => setTier(e.target.value)}>
                <option value="">{T.composer.tier}：{T.composer.tierDefault}</option>
                {tierOptions.map((t) => <option key={t.id} value={t.id}>{T.composer.tier}：{t.name}</option>)}
              </select>
            )}
          </>
        )}
        {running ? (
          <button className="btn btn-stop" onClick={stop} disabled={stopping}><Icon name="stop" size={14} />{stopping ? T.composer.stopping : T.composer.stop}</button>
        ) : (
          <button className="btn btn-primary btn-send" onClick={send} disabled={busy || (!draft.trim() && !images.length)}><Icon name="send" size={14} />{T.composer.send}</button>
        )}
      </div>
    </div>
  );
}
