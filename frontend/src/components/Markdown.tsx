import { memo, useCallback, useMemo } from "react";
import { renderMarkdown } from "../lib/markdown";
import { T } from "../i18n";

// Sanitised Markdown; code blocks carry a copy button (handled here by
// delegation, since the HTML is built as a string).
export const Markdown = memo(function Markdown({ text, className }: { text: string; className?: string }) {
  const html = useMemo(() => renderMarkdown(text), [text]);
  const onClick = useCallback((e: React.MouseEvent<HTMLDivElement>) => {
    const btn = (e.target as HTMLElement).closest("button[data-copy]") as HTMLButtonElement | null;
    if (!btn) return;
    const code = btn.closest(".code-block")?.querySelector("code")?.textContent || "";
    const done = () => {
      btn.textContent = T.common.copied;
      setTimeout(() => (btn.textContent = T.common.copy), 1500);
    };
    if (navigator.clipboard?.writeText) navigator.clipboard.writeText(code).then(done, done);
    else done();
  }, []);
  return <div className={"md " + (className || "")} onClick={onClick} dangerouslySetInnerHTML={{ __html: html }} />;
});
