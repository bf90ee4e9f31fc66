import { useEffect, useRef, useState } from "react";
import { T } from "../i18n";
import type { ToolItem } from "../lib/runReducer";
import type { Json } from "../lib/types";
import { Icon } from "./Icon";

const KIND_ICON: Record<string, string> = {
  list_files: "read", read_file: "read", search_code: "read", git_diff: "read",
  write_file: "file", apply_patch: "file", create_dir: "file", delete_path: "file", move_path: "file", batch_replace: "file",
  run_command: "command", run_code: "command", pip_install: "command", run_tests: "command",
  web_search: "web", web_fetch: "web", ask_user: "ask",
};

export function argSummary(args: Json): string {
  if (!args || typeof args !== "object") return String(args ?? "");
  for (const k of ["command", "path", "query", "url", "question", "packages", "pattern"])
    if (typeof args[k] === "string" && args[k]) return args[k];
  const s = JSON.stringify(args);
  return s === "{}" ? "" : s;
}

// A terminal box that follows new lines while the reader is at its bottom.
export function Terminal({ text }: { text: string }) {
  const box = useRef<HTMLPreElement>(null);
  const stick = useRef(true);
  useEffect(() => {
    const el = box.current;
    if (el && stick.current) el.scrollTop = el.scrollHeight;
  }, [text]);
  return (
    <pre ref={box} className="terminal" onScroll={(e) => {
      const el = e.currentTarget;
      stick.current = el.scrollHeight - el.scrollTop - el.clientHeight < 24;
    }}>{text || T.tools.noOutput}</pre>
  );
}

export function ToolCard({ tool, defaultOpen = false }: { tool: ToolItem; defaultOpen?: boolean }) {
  const [open, setOpen] = useState(defaultOpen);
  const expanded = open || (tool.status === "running" && !!tool.output);
  const icon = KIND_ICON[tool.name] || "extension";
  const chip = tool.status === "running" ? T.tools.running : tool.status === "ok" ? T.tools.ok : T.tools.failed;
  const resultText = tool.result ? (tool.result.ok ? tool.result.output : tool.result.error || tool.result.output) || "" : "";
  return (
    <div className={"tool-card status-" + tool.status} data-tool={tool.name}>
      <button className="tool-line" aria-expanded={expanded} onClick={() => setOpen(!expanded)}>
        <Icon name={icon} size={14} />
        <span className="tool-name">{tool.name}</span>
        <span className="tool-args ellipsis">{argSummary(tool.args)}</span>
        <span className={"chip chip-" + tool.status}>{tool.status === "running" && <span className="spinner" />}{chip}</span>
        <Icon name="chevron" size={12} className={"chev" + (expanded ? " open" : "")} />
      </button>
      {expanded && (
        <div className="tool-body">
          {tool.output && <Terminal text={tool.output} />}
          {tool.result && (!tool.output || !tool.result.ok) && <pre className={"tool-output" + (tool.result.ok ? "" : " failed")}>{resultText || T.tools.noOutput}</pre>}
          {!tool.result && !tool.output && <pre className="tool-output muted">{JSON.stringify(tool.args, null, 2)}</pre>}
        </div>
      )}
    </div>
  );
}
