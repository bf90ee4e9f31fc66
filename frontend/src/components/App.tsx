import { useEffect } from "react";
import { T } from "../i18n";
import { connectEvents, loadBootstrap } from "../lib/actions";
import { useStore } from "../lib/store";
import { Chat } from "./Chat";
import { DialogHost } from "./Dialog";
import { NotesPanel } from "./NotesPanel";
import { AuditPanel, LogsPanel } from "./RecordsPanels";
import { SettingsPanel } from "./SettingsPanel";
import { Sidebar } from "./Sidebar";
import { TitleBar } from "./TitleBar";
import { Toasts } from "./Toasts";

function Main() {
  const panel = useStore((s) => s.panel);
  if (panel === "chat") return <Chat />;
  if (panel === "settings") return <SettingsPanel />;
  if (panel === "notes") return <NotesPanel />;
  if (panel === "audit") return <AuditPanel />;
  if (panel === "logs") return <LogsPanel />;
  return (
    <div className="panel-page">
      <h2>{T.panels[panel as keyof typeof T.panels]}</h2>
      <p className="muted">{T.panelSoon}</p>
    </div>
  );
}

export function App() {
  const ready = useStore((s) => !!s.boot);
  const error = useStore((s) => s.bootError);
  useEffect(() => {
    connectEvents();
    loadBootstrap().then(() => {
      document.documentElement.dataset.ready = "1";
      performance.mark("qiva-workspace");
    });
  }, []);
  return (
    <div className="app">
      <TitleBar />
      <div className="body">
        {ready && <Sidebar />}
        <main className="main" data-ready={ready ? "1" : undefined}>
          {ready ? <Main /> : error ? <div className="empty-main field-error" role="alert">{error}</div> : <div className="empty-main muted">{T.common.loading}</div>}
        </main>
      </div>
      <Toasts />
      <DialogHost />
    </div>
  );
}
