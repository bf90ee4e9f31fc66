import { T } from "../i18n";
import { useStore } from "../lib/store";
import type { ContextInfo } from "../lib/types";

export function ContextGauge({ ctx }: { ctx: ContextInfo }) {
  const threshold = useStore((s) => Number(s.settings.compression_threshold ?? 0.72));
  const pct = Math.round((ctx.ratio || 0) * 1000) / 10;
  const level = ctx.ratio >= threshold ? " warn" : "";
  const tip = T.gauge.tooltip(ctx.used_tokens, ctx.window, ctx.exact);
  return (
    <div className={"gauge" + level} title={tip} aria-label={`${T.gauge.label} ${pct}%`} role="meter"
      aria-valuenow={pct} aria-valuemin={0} aria-valuemax={100} data-gauge={pct}>
      <span className="gauge-label">{T.gauge.label}</span>
      <span className="gauge-bar"><span style={{ width: `${Math.min(100, pct)}%` }} /></span>
      <span className="gauge-pct">{pct}%</span>
    </div>
  );
}
