// A small modal for confirmations and one-line inputs, kept by the store of
// this module so any component can ask.
import { useEffect, useRef, useState, useSyncExternalStore } from "react";
import { T } from "../i18n";

interface Ask { kind: "confirm" | "prompt"; message: string; value?: string; danger?: boolean; resolve: (v: string | null) => void }
let current: Ask | null = null;
const subs = new Set<() => void>();
const emit = () => subs.forEach((f) => f());

export function confirmDialog(message: string, danger = true): Promise<boolean> {
  return new Promise((resolve) => {
    current = { kind: "confirm", message, danger, resolve: (v) => resolve(v !== null) };
    emit();
  });
}
export function promptDialog(message: string, value = ""): Promise<string | null> {
  return new Promise((resolve) => {
    current = { kind: "prompt", message, value, resolve };
    emit();
  });
}

export function DialogHost() {
  const ask = useSyncExternalStore((f) => (subs.add(f), () => subs.delete(f)), () => current);
  const [value, setValue] = useState("");
  const input = useRef<HTMLInputElement>(null);
  const okBtn = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    if (!ask) return;
    setValue(ask.value || "");
    setTimeout(() => (ask.kind === "prompt" ? input.current?.select() : okBtn.current?.focus()), 0);
  }, [ask]);
  if (!ask) return null;
  const close = (v: string | null) => {
    current = null;
    emit();
    ask.resolve(v);
  };
  return (
    <div className="modal-backdrop" onMouseDown={() => close(null)}>
      <div className="modal" role="dialog" aria-modal="true" onMouseDown={(e) => e.stopPropagation()}
        onKeyDown={(e) => e.key === "Escape" && close(null)}>
        <p className="modal-text">{ask.message}</p>
        {ask.kind === "prompt" && (
          <input ref={input} className="input" value={value} onChange={(e) => setValue(e.target.value)}
            onKeyDown={(e) => e.key === "Enter" && close(value)} />
        )}
        <div className="modal-actions">
          <button className="btn" onClick={() => close(null)}>{T.common.cancel}</button>
          <button ref={okBtn} className={"btn " + (ask.danger && ask.kind === "confirm" ? "btn-danger" : "btn-primary")}
            onClick={() => close(ask.kind === "prompt" ? value : "")}>{T.common.ok}</button>
        </div>
      </div>
    </div>
  );
}
