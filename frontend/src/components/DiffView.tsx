import { useState } from "react";
import { T } from "../i18n";
import { segmentDiff } from "../lib/diffRows";
import type { DiffRow } from "../lib/types";

const SIGN: Record<string, string> = { add: "+", del: "-", ctx: " ", hunk: "", meta: "" };

function Row({ r }: { r: DiffRow }) {
  if (r.type === "hunk" || r.type === "meta")
    return <tr className={"diff-" + r.type}><td className="ln" /><td className="ln" /><td className="code" colSpan={2}>{r.text}</td></tr>;
  return (
    <tr className={"diff-" + r.type}>
      <td className="ln">{r.old}</td>
      <td className="ln">{r.new}</td>
      <td className="sign">{SIGN[r.type]}</td>
      <td className="code">{r.text}</td>
    </tr>
  );
}

// Old and new line numbers, green/red rows, hunk headers, and long unchanged
// runs folded until asked for.
export function DiffView({ rows }: { rows: DiffRow[] }) {
  const [open, setOpen] = useState<Set<number>>(new Set());
  const segments = segmentDiff(rows);
  return (
    <div className="diff" role="region" aria-label="diff">
      <table>
        <tbody>
          {segments.map((seg, i) =>
            seg.kind === "rows" || open.has(seg.id) ? (
              seg.rows.map((r, j) => <Row key={i + ":" + j} r={r} />)
            ) : (
              <tr key={"f" + seg.id} className="diff-fold">
                <td colSpan={4}>
                  <button className="link-btn" onClick={() => setOpen(new Set(open).add(seg.id))}>{T.approval.expand(seg.rows.length)}</button>
                </td>
              </tr>
            ),
          )}
        </tbody>
      </table>
    </div>
  );
}
