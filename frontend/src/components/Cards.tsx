// Cards that wait for the user: approvals, plans and questions. Each posts
// its answer to its route and shows the outcome (or the service's refusal).
import { useState } from "react";
import { T } from "../i18n";
import { answerAsk, decideApproval, decidePlanCard } from "../lib/actions";
import { diffStats, rowsFromUnified } from "../lib/diffRows";
import type { PlanItem } from "../lib/runReducer";
import type { CardState } from "../lib/store";
import type { Approval, Ask, Json } from "../lib/types";
import { DiffView } from "./DiffView";
import { Icon } from "./Icon";

function ApprovalBody({ req }: { req: Approval }) {
  const rows = req.diff_rows && req.diff_rows.length ? req.diff_rows : req.diff ? rowsFromUnified(req.diff) : null;
  if (rows && rows.length) {
    const st = diffStats(rows);
    return (
      <>
        <div className="diff-head"><span className="mono">{req.path}</span><span className="diff-add">+{st.add}</span><span className="diff-del">-{st.del}</span></div>
        <DiffView rows={rows} />
      </>
    );
  }
  if (Array.isArray(req.diffs) && req.diffs.length)
    return <>{req.diffs.map((d: Json, i: number) => (
      <div key={i}><div className="diff-head"><span className="mono">{d.path}</span></div>{d.diff_rows ? <DiffView rows={d.diff_rows} /> : d.diff ? <DiffView rows={rowsFromUnified(d.diff)} /> : null}</div>
    ))}</>;
  const code = req.command || req.code || req.packages || req.url || req.query;
  if (code) return <pre className="cmd">{code}</pre>;
  return null;
}

export function ApprovalCard({ card }: { card: CardState<Approval> }) {
  const { req, state, error } = card;
  const open = state === "open";
  const danger = !!req.dangerous;
  const onKey = (e: React.KeyboardEvent) => {
    if (!open || e.target !== e.currentTarget) return;
    if (e.key === "Enter") { e.preventDefault(); decideApproval(req.id, "allow"); }
    if (e.key === "Escape") { e.preventDefault(); decideApproval(req.id, "deny"); }
  };
  const outcome = state === "allowed" ? T.approval.allowed : state === "denied" ? T.approval.denied : state === "closed" ? T.approval.closed : "";
  return (
    <section className={"card approval-card" + (danger ? " danger" : "") + (open || state === "busy" ? " waiting" : " decided")}
      tabIndex={0} onKeyDown={onKey} aria-label={T.approval.heading} data-approval={req.id}>
      <div className="card-head">
        <Icon name={danger ? "warn" : "spark"} />
        <span className="card-kind">{T.approval.kinds[req.kind] || req.kind}</span>
        <span className="card-title">{req.title}</span>
        {req.kind === "exec" && req.risk && <span className={"risk" + (danger ? " risk-danger" : "")}>{danger ? T.approval.dangerous + " · " : ""}{req.risk}</span>}
        {req.kind !== "exec" && danger && <span className="risk risk-danger">{T.approval.dangerous}</span>}
        {outcome && <span className={"chip chip-" + (state === "allowed" ? "ok" : "failed")}>{outcome}</span>}
      </div>
      {req.detail && <div className="card-detail">{req.detail}</div>}
      <ApprovalBody req={req} />
      {error && <div className="field-error" role="alert">{error}</div>}
      {(open || state === "busy") && (
        <div className="card-actions">
          <button className="btn btn-primary" disabled={state === "busy"} onClick={() => decideApproval(req.id, "allow")}>{T.approval.allow}</button>
          <button className="btn" disabled={state === "busy"} onClick={() => decideApproval(req.id, "deny")}>{T.approval.deny}</button>
          {req.kind !== "exec" && <button className="btn btn-ghost" disabled={state === "busy"} onClick={() => decideApproval(req.id, "allow", true)}>{T.approval.remember}</button>}
          <span className="hint">{T.approval.keys}</span>
        </div>
      )}
    </section>
  );
}

export function PlanCard({ item, runId }: { item: PlanItem; runId: string }) {
  const [rejecting, setRejecting] = useState(false);
  const [feedback, setFeedback] = useState("");
  const [busy, setBusy] = useState(false);
  const plan = item.plan || {};
  const steps: Json[] = Array.isArray(plan.steps) ? plan.steps : [];
  const agents: Json[] = Array.isArray(plan.agents) ? plan.agents : [];
  const decided = item.decision !== "pending";
  const decide = async (approved: boolean) => {
    setBusy(true);
    await decidePlanCard(runId, item.key, approved, approved ? "" : feedback);
    setBusy(false);
  };
  const label = { approved: T.plan.approved, auto: T.plan.autoApproved, rejected: T.plan.rejected, closed: T.plan.closed, pending: "" }[item.decision];
  if (decided && !item.error)
    return (
      <details className="card plan-card decided">
        <summary>
          <Icon name="check" size={14} /><span className="card-kind">{T.plan.heading}</span>
          <span className="card-title ellipsis">{plan.goal}</span>
          <span className="muted">{agents.length ? T.plan.agents(agents.length) : T.plan.steps(steps.length)}</span>
          <span className={"chip chip-" + (item.decision === "rejected" || item.decision === "closed" ? "failed" : "ok")}>{label}</span>
        </summary>
        <PlanBody steps={steps} agents={agents} />
      </details>
    );
  return (
    <section className="card plan-card waiting" aria-label={T.plan.heading}>
      <div className="card-head"><Icon name="spark" /><span className="card-kind">{T.plan.heading}</span>{plan.offline && <span className="chip">{T.plan.offline}</span>}</div>
      <h3 className="plan-goal">{plan.goal}</h3>
      <PlanBody steps={steps} agents={agents} />
      {item.error && <div className="field-error" role="alert">{item.error}</div>}
      {!decided && (rejecting ? (
        <div className="plan-reject">
          <textarea className="input" rows={2} autoFocus placeholder={T.plan.feedback} aria-label={T.plan.feedback} value={feedback} onChange={(e) => setFeedback(e.target.value)} />
          <div className="card-actions">
            <button className="btn btn-danger" disabled={busy} onClick={() => decide(false)}>{T.plan.sendReject}</button>
            <button className="btn" onClick={() => setRejecting(false)}>{T.common.cancel}</button>
          </div>
        </div>
      ) : (
        <div className="card-actions">
          <button className="btn btn-primary" disabled={busy} onClick={() => decide(true)}>{T.plan.approve}</button>
          <button className="btn" disabled={busy} onClick={() => setRejecting(true)}>{T.plan.reject}</button>
        </div>
      ))}
    </section>
  );
}

function PlanBody({ steps, agents }: { steps: Json[]; agents: Json[] }) {
  if (agents.length)
    return (
      <div className="plan-agents">
        {agents.map((a, i) => (
          <div key={i} className="agent-row">
            <span className="agent-name">{a.name}</span><span className="muted">{a.role}</span>
            <div className="agent-task">{a.task}</div>
            {Array.isArray(a.depends_on) && a.depends_on.length > 0 && <div className="muted small">{T.plan.dependsOn}：{a.depends_on.join("、")}</div>}
          </div>
        ))}
      </div>
    );
  return (
    <ol className="plan-steps">
      {steps.map((s, i) => <li key={i}><b>{s.title}</b>{s.detail && <div className="muted">{s.detail}</div>}</li>)}
    </ol>
  );
}

export function QuestionCard({ card }: { card: CardState<Ask> }) {
  const { req, state, error } = card;
  const [text, setText] = useState("");
  const open = state === "open" || state === "busy";
  return (
    <section className={"card ask-card" + (open ? " waiting" : " decided")} aria-label={T.ask.heading} data-ask={req.id}>
      <div className="card-head"><Icon name="ask" /><span className="card-kind">{T.ask.heading}</span>
        {state === "answered" && <span className="chip chip-ok">{T.ask.answered(card.answer || "")}</span>}
        {state === "skipped" && <span className="chip">{T.ask.skipped}</span>}
        {state === "closed" && <span className="chip chip-failed">{T.ask.closed}</span>}
      </div>
      <div className="ask-question">{req.question}</div>
      {req.context && <div className="muted">{req.context}</div>}
      {error && <div className="field-error" role="alert">{error}</div>}
      {open && (
        <>
          {req.options?.length > 0 && (
            <div className="ask-options">
              {req.options.map((o) => <button key={o} className="btn btn-option" disabled={state === "busy"} onClick={() => answerAsk(req.id, o, "option")}>{o}</button>)}
            </div>
          )}
          <form className="ask-input" onSubmit={(e) => { e.preventDefault(); if (text.trim()) answerAsk(req.id, text, "input"); }}>
            <input className="input" placeholder={T.ask.placeholder} aria-label={T.ask.placeholder} value={text} onChange={(e) => setText(e.target.value)} />
            <button className="btn btn-primary" type="submit" disabled={state === "busy" || !text.trim()}>{T.ask.send}</button>
            <button className="btn btn-ghost" type="button" disabled={state === "busy"} onClick={() => answerAsk(req.id, "", "skip")}>{T.ask.skip}</button>
          </form>
        </>
      )}
    </section>
  );
}
