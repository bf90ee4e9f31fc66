import { T } from "../i18n";
import { dismissToast } from "../lib/actions";
import { useStore } from "../lib/store";
import { Icon } from "./Icon";

export function Toasts() {
  const toasts = useStore((s) => s.toasts);
  return (
    <div className="toasts" aria-live="polite">
      {toasts.map((t) => (
        <div key={t.id} className={"toast toast-" + t.level} role={t.level === "error" ? "alert" : "status"}>
          <Icon name={t.level === "info" ? "spark" : "warn"} size={15} />
          <div className="toast-body">{t.title && <b>{t.title}</b>}<div>{t.message}</div></div>
          <button className="icon-btn sm" aria-label={T.toasts.dismiss} onClick={() => dismissToast(t.id)}><Icon name="close" size={12} /></button>
        </div>
      ))}
    </div>
  );
}
