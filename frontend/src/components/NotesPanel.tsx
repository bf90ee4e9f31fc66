// Notes with voice recordings and meeting minutes.
import { useCallback, useEffect, useRef, useState } from "react";
import { T } from "../i18n";
import { act, api, enc } from "../lib/api";
import { toast } from "../lib/actions";
import { useStore } from "../lib/store";
import type { Json } from "../lib/types";
import { confirmDialog } from "./Dialog";
import { Markdown } from "./Markdown";

const blank = { id: "", title: "", content: "", audio_path: "" };

function blobToDataUrl(b: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const r = new FileReader();
    r.onload = () => resolve(String(r.result));
    r.onerror = () => reject(r.error);
    r.readAsDataURL(b);
  });
}

export function NotesPanel() {
  const pid = useStore((s) => s.activeProject);
  const sid = useStore((s) => s.activeSession);
  const [notes, setNotes] = useState<Json[]>([]);
  const [form, setForm] = useState({ ...blank });
  const [error, setError] = useState("");
  const [info, setInfo] = useState("");
  const [minutes, setMinutes] = useState<Json | null>(null);
  const [busy, setBusy] = useState(false);
  const [recording, setRecording] = useState(false);
  const recorder = useRef<MediaRecorder | null>(null);
  const load = useCallback(async () => { const r = await api.get(`/api/notes?project_id=${enc(pid)}`); setNotes(r.notes || []); }, [pid]);
  useEffect(() => { load().catch((e) => setError(e.message)); }, [load]);

  const run = async (f: () => Promise<void>) => {
    setBusy(true); setError("");
    try { await f(); } catch (e) { setError(e instanceof Error ? e.message : String(e)); }
    setBusy(false);
  };
  const save = () => run(async () => {
    const body: Json = { title: form.title, content: form.content, project_id: pid, session_id: sid, audio_path: form.audio_path };
    if (form.id) body.id = form.id;
    const r = await act("post", "/api/notes", body);
    setForm({ id: r.note.id, title: r.note.title, content: r.note.content || "", audio_path: r.note.audio_path || "" });
    await load();
  });
  const remove = async (n: Json) => {
    if (!(await confirmDialog(T.notes.confirmDelete(n.title)))) return;
    run(async () => { await act("del", `/api/notes/${enc(n.id)}`); if (form.id === n.id) setForm({ ...blank }); await load(); });
  };
  const makeMinutes = () => run(async () => {
    setMinutes(null);
    const r = await act("post", "/api/notes/minutes", { id: form.id });
    setMinutes(r);
  });
  const record = async () => {
    if (recording) { recorder.current?.stop(); return; }
    try {
      const stream = await navigator.mediaDevices.getUserMedia({ audio: true });
      const rec = new MediaRecorder(stream);
      const parts: Blob[] = [];
      rec.ondataavailable = (e) => parts.push(e.data);
      rec.onstop = async () => {
        stream.getTracks().forEach((t) => t.stop());
        setRecording(false);
        const data = await blobToDataUrl(new Blob(parts, { type: rec.mimeType || "audio/webm" }));
        run(async () => {
          const r = await act("post", "/api/notes/audio", { data: data.split(",")[1] || "", suffix: ".webm", session_id: sid });
          setInfo(r.notice || "");
          setForm((f) => ({ ...f, audio_path: r.path }));
        });
      };
      recorder.current = rec;
      rec.start();
      setRecording(true);
    } catch (e) { toast("error", `${T.notes.noMic}：${e instanceof Error ? e.message : String(e)}`); }
  };
  const audioUrl = form.audio_path ? "/api/audio/" + enc(form.audio_path.split(/[\\/]/).pop() || "") : "";

  return (
    <div className="panel-page notes-panel" data-panel="notes">
      <h2>{T.notes.title}</h2>
      <div className="notes-layout">
        <div className="notes-list">
          <button className="new-session" onClick={() => { setForm({ ...blank }); setMinutes(null); setInfo(""); }}>{T.notes.new}</button>
          {notes.length === 0 && <p className="muted small">{T.notes.empty}</p>}
          {notes.map((n) => (
            <div key={n.id} className={"session-row" + (form.id === n.id ? " active" : "")}>
              <button className="session-name" onClick={() => { setForm({ id: n.id, title: n.title, content: n.content || "", audio_path: n.audio_path || "" }); setMinutes(null); }}><span className="ellipsis">{n.title}</span></button>
              <div className="hover-actions"><button className="icon-btn sm" aria-label={T.sidebar.delete} onClick={() => remove(n)}>×</button></div>
            </div>
          ))}
        </div>
        <div className="note-editor">
          <input className="input" aria-label={T.notes.titleField} placeholder={T.notes.titleField} value={form.title} onChange={(e) => setForm({ ...form, title: e.target.value })} />
          <textarea className="input" rows={10} aria-label={T.notes.content} placeholder={T.notes.content} value={form.content} onChange={(e) => setForm({ ...form, content: e.target.value })} />
          {audioUrl && <audio controls src={audioUrl} />}
          {info && <div className="info-line">{info}</div>}
          {error && <div className="field-error" role="alert">{error}</div>}
          <div className="card-actions">
            <button className="btn btn-primary" disabled={busy} onClick={save}>{T.common.save}</button>
            <button className={"btn" + (recording ? " btn-stop" : "")} disabled={busy} onClick={record}>{recording ? T.notes.stopRecord : T.notes.record}</button>
            <button className="btn" disabled={busy || !form.id} onClick={makeMinutes}>{T.notes.minutes}</button>
          </div>
          {minutes && (
            <div className="card minutes" data-minutes={minutes.degraded ? "degraded" : "model"}>
              <div className="card-head"><span className="card-kind">{T.notes.minutes}</span>
                <span className={"chip" + (minutes.degraded ? "" : " chip-ok")}>{minutes.degraded ? T.notes.degraded : T.notes.minutesBy(minutes.model || "")}</span></div>
              <Markdown text={minutes.minutes || ""} />
            </div>
          )}
        </div>
      </div>
    </div>
  );
}
