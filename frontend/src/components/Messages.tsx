import { memo, useEffect, useRef, useState } from "react";
import { T } from "../i18n";
import { liveText, type RunItem, type RunState } from "../lib/runReducer";
import type { Message } from "../lib/types";
import { Icon } from "./Icon";
import { Markdown } from "./Markdown";
import { PlanCard } from "./Cards";
import { Terminal, ToolCard } from "./ToolCard";

function Reasoning({ text, live }: { text: string; live?: boolean }) {
  if (!text.trim()) return null;
  return (
    <details className="reasoning">
      <summary>{live ? T.chat.reasoningLive : T.chat.reasoning}</summary>
      <div className="reasoning-text">{text}</div>
    </details>
  );
}

function Artifacts({ list }: { list: NonNullable<Message["meta"]["artifacts"]> }) {
  return (
    <div className="artifacts" aria-label={T.chat.artifacts}>
      {list.map((a) => (
        <span key={a.path} className="artifact" title={a.path}>
          <Icon name={a.kind === "image" ? "image" : "file"} size={13} />
          <span className="ellipsis">{a.name}</span>
          <span className="muted small">{a.action === "created" ? T.chat.created : T.chat.modified}</span>
        </span>
      ))}
    </div>
  );
}

export const MessageItem = memo(function MessageItem({ msg, tokens }: { msg: Message; tokens?: number }) {
  const meta = msg.meta || {};
  if (msg.role === "user")
    return (
      <div className="msg msg-user" data-role="user">
        <div className="bubble">
          {meta.images && meta.images.length > 0 && (
            <div className="thumbs">{meta.images.map((im, i) => <img key={i} className="thumb" src={im.data} alt={im.name} />)}</div>
          )}
          {msg.content && <div className="user-text">{msg.content}</div>}
        </div>
      </div>
    );
  return (
    <div className={"msg msg-assistant" + (meta.kind === "welcome" ? " welcome" : "")} data-role="assistant" data-message-id={msg.id}>
      <div className="msg-head">
        <span className="avatar">Q</span>
        <span className="msg-who">{T.chat.assistant}</span>
        {meta.model && <span className="muted">{meta.model}</span>}
        {meta.offline && <span className="chip">{T.chat.offline}</span>}
        {typeof meta.elapsed === "number" && <span className="muted">{T.chat.elapsed(meta.elapsed)}</span>}
        {tokens ? <span className="muted">{T.chat.tokens(tokens)}</span> : null}
      </div>
      {meta.reasoning && <Reasoning text={meta.reasoning} />}
      <Markdown text={msg.content} />
      {meta.artifacts && meta.artifacts.length > 0 && <Artifacts list={meta.artifacts} />}
    </div>
  );
});

// Streaming Markdown is re-parsed at most every LIVE_RENDER_MS, however many
// pieces arrive meanwhile.
const LIVE_RENDER_MS = 80;
function useThrottled(value: string, ms: number): string {
  const [shown, setShown] = useState(value);
  const last = useRef(0);
  const latest = useRef(value);
  latest.current = value;
  useEffect(() => {
    const now = performance.now();
    const wait = Math.max(0, ms - (now - last.current));
    const t = setTimeout(() => {
      last.current = performance.now();
      setShown(latest.current);
    }, wait);
    return () => clearTimeout(t);
  }, [value, ms]);
  return shown;
}

function LiveText({ text }: { text: string }) {
  const shown = useThrottled(text, LIVE_RENDER_MS);
  return <Markdown text={shown} className="live" />;
}

export function RunItems({ run, items, showText }: { run: RunState; items: RunItem[]; showText: boolean }) {
  return (
    <>
      {items.map((it) => {
        switch (it.kind) {
          case "text": return showText ? <LiveText key={it.key} text={it.text} /> : null;
          case "note": return <div key={it.key} className="note"><Markdown text={it.text} /></div>;
          case "tool": return <ToolCard key={it.key} tool={it} />;
          case "plan": return <PlanCard key={it.key} item={it} runId={run.id} />;
          case "info":
            if (it.tone === "reset") return <div key={it.key} className="info-line warn">{T.chat.resetBy(it.text)}</div>;
            if (it.tone === "memory") return <div key={it.key} className="info-line">{T.chat.memoryAdded}：{it.text}</div>;
            return <div key={it.key} className="info-line" title={it.text}>{T.chat.compressed(it.data?.dropped || 0, it.data?.before_tokens || 0, it.data?.after_tokens || 0)}</div>;
          default: return null;
        }
      })}
    </>
  );
}

function Lanes({ run }: { run: RunState }) {
  if (!run.laneOrder.length) return null;
  return (
    <div className="lanes" aria-label={T.agents.lanes}>
      {run.laneOrder.map((id) => {
        const l = run.lanes[id];
        return (
          <div key={id} className={"lane lane-" + l.status}>
            <div className="lane-head">
              <span className="agent-name">{l.name}</span>
              <span className="muted ellipsis">{l.role}</span>
              <span className={"chip chip-" + (l.status === "done" ? "ok" : l.status === "error" ? "failed" : "running")}>{T.agents.status[l.status] || l.status}</span>
            </div>
            <div className="progress"><div style={{ width: `${Math.max(3, Math.min(100, l.progress))}%` }} /></div>
            <Reasoning text={l.reasoning} live={l.status === "running"} />
            {l.text ? <LiveText text={l.text} /> : l.output ? <Terminal text={l.output} /> : null}
          </div>
        );
      })}
      {run.agentsComplete && <div className="info-line">{T.agents.complete}</div>}
    </div>
  );
}

// The run while it is live: streamed text, tool cards, plan, lanes. Once the
// final message has arrived only the run's trace is kept (the message shows).
export function LiveRun({ run }: { run: RunState }) {
  const done = !!run.final;
  const running = run.status === "running";
  const hasText = liveText(run).length > 0;
  const [now, setNow] = useState(Date.now());
  useEffect(() => {
    if (!running) return;
    const t = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(t);
  }, [running]);
  if (done && !run.items.some((it) => it.kind !== "text")) return null;
  return (
    <div className={"msg msg-assistant live-run" + (done ? " trace" : "")} data-run={run.id} data-status={run.status}>
      {!done && (
        <div className="msg-head">
          <span className="avatar">Q</span>
          <span className="msg-who">{T.chat.assistant}</span>
          {run.model && <span className="muted">{run.model}</span>}
          {running && <span className="muted">{T.chat.elapsed(Math.floor(Math.max(0, now / 1000 - run.startedAt)))}</span>}
          {run.status === "cancelled" && <span className="chip chip-failed">{T.chat.stopped}</span>}
          {run.status === "error" && <span className="chip chip-failed">{T.chat.failedRun}</span>}
        </div>
      )}
      {!done && <Reasoning text={run.reasoning} live={running} />}
      <RunItems run={run} items={run.items} showText={!done} />
      <Lanes run={run} />
      {running && !hasText && !run.items.length && <div className="thinking"><span className="spinner" />{T.chat.thinking}</div>}
      {run.log.length > 0 && (
        <details className="run-log"><summary>{T.chat.runLog}（{run.log.length}）</summary>
          {run.log.map((l, i) => <div key={i} className={"log-line level-" + l.level}>{l.message}</div>)}
        </details>
      )}
    </div>
  );
}
