import { useEffect, useState } from "react";
import { T } from "../i18n";
import { beginDrag, bridge, isMaximized, windowAction } from "../lib/bridge";
import { setSetting, toast } from "../lib/actions";
import { useStore } from "../lib/store";
import { Icon } from "./Icon";

export function TitleBar() {
  const project = useStore((s) => s.projects.find((p) => p.id === s.activeProject));
  const session = useStore((s) => s.sessions.find((x) => x.id === s.activeSession));
  const theme = useStore((s) => s.settings.theme);
  const connected = useStore((s) => s.connected);
  const native = !!bridge();
  const [maximized, setMaximized] = useState(false);
  useEffect(() => {
    if (native) isMaximized().then(setMaximized);
  }, [native]);
  const onMouseDown = (e: React.MouseEvent) => {
    if (e.button !== 0 || (e.target as HTMLElement).closest("button")) return;
    beginDrag();
  };
  const toggle = async () => {
    await windowAction("toggle");
    setMaximized(await isMaximized());
  };
  const flipTheme = () => setSetting({ theme: theme === "dark" ? "light" : "dark" }).catch((e) => toast("error", e.message));
  return (
    <header className="titlebar" onMouseDown={onMouseDown} onDoubleClick={(e) => native && !(e.target as HTMLElement).closest("button") && toggle()}>
      <div className="brand"><span className="mark" aria-hidden="true">Q</span><span>{T.appName}</span></div>
      <div className="crumbs" title={project?.root}>
        {project && <span className="crumb">{project.name}</span>}
        {session && <><span className="crumb-sep">/</span><span className="crumb strong">{session.title}</span></>}
      </div>
      <div className="titlebar-right">
        {!connected && <span className="conn-warn" role="status">{T.connection.reconnecting}</span>}
        <button className="icon-btn" aria-label={T.window.theme} title={T.window.theme} onClick={flipTheme}>
          <Icon name={theme === "dark" ? "sun" : "moon"} />
        </button>
        {native && (
          <div className="winbtns">
            <button className="win-btn" aria-label={T.window.minimize} title={T.window.minimize} onClick={() => windowAction("minimize")}><Icon name="min" /></button>
            <button className="win-btn" aria-label={maximized ? T.window.restore : T.window.maximize} title={maximized ? T.window.restore : T.window.maximize} onClick={toggle}><Icon name={maximized ? "restore" : "max"} /></button>
            <button className="win-btn win-close" aria-label={T.window.close} title={T.window.close} onClick={() => windowAction("close")}><Icon name="close" /></button>
          </div>
        )}
      </div>
    </header>
  );
}
