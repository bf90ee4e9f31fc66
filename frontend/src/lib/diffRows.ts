// Diff rows of an approval card, grouped for display: runs of unchanged lines
// longer than COLLAPSE_MIN are folded to their edges with a "show" marker.
import type { DiffRow } from "./types";

export const COLLAPSE_MIN = 8;
export const EDGE = 3;

export type DiffSegment =
  | { kind: "rows"; rows: DiffRow[] }
  | { kind: "fold"; id: number; rows: DiffRow[] };

export function segmentDiff(rows: DiffRow[]): DiffSegment[] {
  const out: DiffSegment[] = [];
  let plain: DiffRow[] = [];
  let foldId = 0;
  const flush = () => {
    if (plain.length) out.push({ kind: "rows", rows: plain });
    plain = [];
  };
  let i = 0;
  while (i < rows.length) {
    if (rows[i].type !== "ctx") {
      plain.push(rows[i++]);
      continue;
    }
    let j = i;
    while (j < rows.length && rows[j].type === "ctx") j++;
    const run = rows.slice(i, j);
    if (run.length >= COLLAPSE_MIN) {
      const head = i === 0 ? [] : run.slice(0, EDGE);
      const tail = j === rows.length ? [] : run.slice(run.length - EDGE);
      plain.push(...head);
      flush();
      out.push({ kind: "fold", id: foldId++, rows: run.slice(head.length, run.length - tail.length) });
      plain.push(...tail);
    } else {
      plain.push(...run);
    }
    i = j;
  }
  flush();
  return out;
}

// Counts of added and removed lines, for the card's header.
export function diffStats(rows: DiffRow[]): { add: number; del: number } {
  let add = 0, del = 0;
  for (const r of rows) {
    if (r.type === "add") add++;
    else if (r.type === "del") del++;
  }
  return { add, del };
}

// The rows of a unified diff text, for cards that carry only the text.
export function rowsFromUnified(diff: string): DiffRow[] {
  const rows: DiffRow[] = [];
  let oldNo = 0, newNo = 0;
  for (const line of diff.split("\n")) {
    if (line.startsWith("---") || line.startsWith("+++")) continue;
    const m = /^@@ -(\d+)(?:,\d+)? \+(\d+)(?:,\d+)? @@/.exec(line);
    if (m) {
      oldNo = Number(m[1]);
      newNo = Number(m[2]);
      rows.push({ type: "hunk", text: line, old: "", new: "" });
    } else if (line.startsWith("+")) rows.push({ type: "add", text: line.slice(1), old: "", new: String(newNo++) });
    else if (line.startsWith("-")) rows.push({ type: "del", text: line.slice(1), old: String(oldNo++), new: "" });
    else if (line.startsWith(" ")) rows.push({ type: "ctx", text: line.slice(1), old: String(oldNo++), new: String(newNo++) });
    else if (line.startsWith("\\")) rows.push({ type: "meta", text: line, old: "", new: "" });
  }
  return rows;
}
