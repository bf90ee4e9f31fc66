import { Fragment, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { T } from "../i18n";
import * as A from "../lib/actions";
import { setState, useStore } from "../lib/store";
import type { Message } from "../lib/types";
import { ApprovalCard, QuestionCard } from "./Cards";
import { activeModel, SlashSuggestions } from "./Composer";
import { Composer } from "./Composer";
import { ContextGauge } from "./ContextGauge";
import { Icon } from "./Icon";
import { LiveRun, MessageItem } from "./Messages";

const EMPTY: Message[] = [];

function Welcome({ onCommand }: { onCommand: (c: string) => void }) {
  return (
    <div className="welcome-card" data-welcome="1">
      <div className="welcome-title"><Icon name="spark" />{T.welcome.title}</div>
      <p className="muted">{T.welcome.noModel}</p>
      <div className="welcome-actions">
        <button className="btn btn-primary" onClick={() => setState(() => ({ panel: "settings" }))}>{T.welcome.openModels}</button>
      </div>
      <div className="welcome-sub">{T.welcome.tryCommands}</div>
      <SlashSuggestions filter="/" onPick={onCommand} />
    </div>
  );
}

export function Chat() {
  const sid = useStore((s) => s.activeSession);
  const session = useStore((s) => s.sessions.find((x) => x.id === s.activeSession));
  const messages = useStore((s) => s.messages[s.activeSession] || EMPTY);
  const loaded = useStore((s) => !!s.messages[s.activeSession]);
  const rid = useStore((s) => s.sessionRun[s.activeSession] || "");
  const run = useStore((s) => (rid ? s.runs[rid] : undefined));
  const approvals = useStore((s) => s.approvals);
  const asks = useStore((s) => s.asks);
  const models = useStore((s) => s.models);
  const activeId = useStore((s) => String(s.settings.active_model || ""));
  const ctx = useStore((s) => s.context[s.activeSession]);
  const scroller = useRef<HTMLDivElement>(null);
  const atBottom = useRef(true);
  const [showJump, setShowJump] = useState(false);

  const mine = useMemo(() => ({
    approvals: Object.values(approvals).filter((c) => c.req.session_id === sid),
    asks: Object.values(asks).filter((c) => c.req.session_id === sid),
    elsewhere: [...Object.values(approvals), ...Object.values(asks)].filter((c) => c.state === "open" && c.req.session_id && c.req.session_id !== sid),
  }), [approvals, asks, sid]);

  // Keep the view at the bottom while the reader is there; never yank it
  // away from where they scrolled to.
  useLayoutEffect(() => {
    const el = scroller.current;
    if (el && atBottom.current) el.scrollTop = el.scrollHeight;
  });
  useEffect(() => { atBottom.current = true; }, [sid]);

  if (!session) return <div className="empty-main">{T.chat.noSession}</div>;
  const running = run?.status === "running";
  const offline = models.length === 0;
  const model = activeModel(models, session, activeId);
  const usage = run?.usage?.total_tokens as number | undefined;

  return (
    <div className="chat">
      <div className="chat-head">
        <div className="chat-title ellipsis">{session.title}</div>
        {model && <span className="muted small">{model.name}</span>}
        <div className="spacer" />
        {ctx && <ContextGauge ctx={ctx} />}
      </div>
      {mine.elsewhere.length > 0 && (
        <button className="pending-banner" onClick={() => A.openSession(mine.elsewhere[0].req.session_id!)}>
          <Icon name="warn" size={14} />{T.sidebar.pendingElsewhere(mine.elsewhere.length)}
        </button>
      )}
      <div className="chat-scroll" ref={scroller} onScroll={(e) => {
        const el = e.currentTarget;
        atBottom.current = el.scrollHeight - el.scrollTop - el.clientHeight < 40;
        setShowJump(!atBottom.current);
      }}>
        <div className="chat-column">
          {loaded && messages.length === 0 && !offline && <div className="empty-chat">{T.chat.empty}</div>}
          {messages.map((m) => (
            <Fragment key={m.id}>
              {run?.final && run.final.message_id === m.id && <LiveRun run={run} />}
              <MessageItem msg={m} tokens={m.meta?.run_id && m.meta.run_id === rid && m.role === "assistant" ? usage : undefined} />
            </Fragment>
          ))}
          {offline && loaded && !messages.some((m) => m.role === "user") && <Welcome onCommand={(c) => setState((s) => ({ drafts: { ...s.drafts, [session.id]: c } }))} />}
          {run && (!run.final || !messages.some((m) => m.id === run.final!.message_id)) && <LiveRun run={run} />}
          {mine.approvals.map((c) => <ApprovalCard key={c.req.id} card={c} />)}
          {mine.asks.map((c) => <QuestionCard key={c.req.id} card={c} />)}
        </div>
      </div>
      {showJump && <button className="jump" onClick={() => { atBottom.current = true; scroller.current!.scrollTop = scroller.current!.scrollHeight; setShowJump(false); }}>{T.chat.jumpToBottom}</button>}
      <div className="composer-wrap">
        <Composer session={session} runId={rid} running={running} />
      </div>
    </div>
  );
}
