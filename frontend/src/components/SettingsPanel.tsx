// Settings: the general keys, the models and the memories, as tabs.
import { useEffect, useState } from "react";
import { LANGUAGES, T } from "../i18n";
import * as A from "../lib/actions";
import { useStore } from "../lib/store";
import type { Json } from "../lib/types";
import { confirmDialog } from "./Dialog";
import { MemoriesPanel } from "./MemoriesPanel";
import { ModelsPanel } from "./ModelsPanel";

const TEXT_KEYS = [
  ["ai_name", "aiName", false], ["user_address", "userAddress", false], ["ai_persona", "aiPersona", true],
  ["long_term_memory", "longMemory", true], ["long_term_rules", "longRules", true],
] as const;

function General() {
  const settings = useStore((s) => s.settings);
  const levels = useStore((s) => s.boot?.permission_levels || []);
  const [texts, setTexts] = useState<Record<string, string>>({});
  const [threshold, setThreshold] = useState("");
  const [error, setError] = useState("");
  const [saved, setSaved] = useState("");
  // Fields follow the stored record (also when another window changes it),
  // except the ones being typed in.
  useEffect(() => {
    setTexts((cur) => {
      const out: Record<string, string> = {};
      for (const [k] of TEXT_KEYS) out[k] = cur[k] !== undefined && cur[k] !== String(settings[k] ?? "") && document.activeElement?.getAttribute("name") === k ? cur[k] : String(settings[k] ?? "");
      return out;
    });
    setThreshold(String(settings.compression_threshold ?? ""));
  }, [settings]);

  const save = async (patch: Record<string, Json>, key?: string) => {
    setError("");
    try {
      await A.setSetting(patch);
      setSaved(key || Object.keys(patch)[0]);
      setTimeout(() => setSaved(""), 1500);
    } catch (e) { setError(e instanceof Error ? e.message : String(e)); }
  };
  const setLevel = async (id: string) => {
    if (id === "unrestricted" && !(await confirmDialog(T.settings.confirmUnrestricted))) return;
    save({ permission_level: id });
  };
  const kinds: string[] = Array.isArray(settings.auto_approve) ? settings.auto_approve : [];
  const ok = (k: string) => saved === k && <span className="field-ok">{T.settings.saved}</span>;

  return (
    <div className="settings-form">
      {error && <div className="field-error" role="alert">{error}</div>}
      <fieldset>
        <legend>{T.settings.permission} {ok("permission_level")}</legend>
        <div className="level-list" role="radiogroup" aria-label={T.settings.permission}>
          {levels.map((l) => (
            <label key={l.id} className={"level" + (settings.permission_level === l.id ? " active" : "")}>
              <input type="radio" name="permission_level" checked={settings.permission_level === l.id} onChange={() => setLevel(l.id)} />
              <b>{l.name}</b><span className="muted small">{l.desc}</span>
            </label>
          ))}
        </div>
      </fieldset>
      <fieldset>
        <legend>{T.settings.autoApprove} {ok("auto_approve")}</legend>
        <div className="kind-chips">
          {kinds.length === 0 && <span className="muted small">{T.settings.autoApproveNone}</span>}
          {kinds.map((k) => (
            <span key={k} className="chip">{T.approval.kinds[k] || k}
              <button className="link-btn" aria-label={`${T.settings.removeKind} ${k}`} onClick={() => save({ auto_approve: kinds.filter((x) => x !== k) }, "auto_approve")}>×</button>
            </span>
          ))}
        </div>
      </fieldset>
      <fieldset className="toggles">
        {([["allow_outside_workspace", T.settings.outside], ["auto_memory", T.settings.autoMemory], ["notifications", T.settings.notifications], ["multi_agent_default", T.settings.multiDefault]] as const).map(([k, label]) => (
          <label key={k} className="check"><input type="checkbox" checked={!!settings[k]} onChange={(e) => save({ [k]: e.target.checked })} />{label} {ok(k)}</label>
        ))}
      </fieldset>
      <fieldset className="grid2">
        <label>{T.settings.threshold} {ok("compression_threshold")}
          <input className="input" name="compression_threshold" inputMode="decimal" value={threshold} onChange={(e) => setThreshold(e.target.value)}
            onBlur={() => { const v = Number(threshold); if (threshold && !Number.isNaN(v) && v !== settings.compression_threshold) save({ compression_threshold: v }); }} />
        </label>
        <label>{T.settings.theme} {ok("theme")}
          <select className="select wide" value={settings.theme || "light"} onChange={(e) => save({ theme: e.target.value })}>
            {Object.entries(T.settings.themes).map(([id, name]) => <option key={id} value={id}>{name}</option>)}
          </select>
        </label>
        <label>{T.settings.language} {ok("language")}
          <select className="select wide" value={settings.language || "zh-CN"} onChange={(e) => save({ language: e.target.value })}>
            {LANGUAGES.map((l) => <option key={l.id} value={l.id}>{l.name}</option>)}
          </select>
        </label>
      </fieldset>
      <fieldset>
        <legend>{T.settings.identity}</legend>
        {TEXT_KEYS.map(([k, label, multi]) => (
          <label key={k} className="text-field">{T.settings[label]} {ok(k)}
            {multi ? (
              <textarea className="input" name={k} rows={3} value={texts[k] ?? ""} onChange={(e) => setTexts({ ...texts, [k]: e.target.value })}
                onBlur={() => texts[k] !== String(settings[k] ?? "") && save({ [k]: texts[k] })} />
            ) : (
              <input className="input" name={k} value={texts[k] ?? ""} onChange={(e) => setTexts({ ...texts, [k]: e.target.value })}
                onBlur={() => texts[k] !== String(settings[k] ?? "") && save({ [k]: texts[k] })} />
            )}
          </label>
        ))}
      </fieldset>
    </div>
  );
}

export function SettingsPanel() {
  const [tab, setTab] = useState<"general" | "models" | "memories">(useStore((s) => (s.models.length ? "general" : "models")));
  return (
    <div className="panel-page" data-panel="settings">
      <h2>{T.panels.settings}</h2>
      <div className="tabs" role="tablist">
        {(["general", "models", "memories"] as const).map((t) => (
          <button key={t} role="tab" aria-selected={tab === t} className={"tab" + (tab === t ? " active" : "")} onClick={() => setTab(t)}>{T.settings.tabs[t]}</button>
        ))}
      </div>
      {tab === "general" && <General />}
      {tab === "models" && <ModelsPanel />}
      {tab === "memories" && <MemoriesPanel />}
    </div>
  );
}
