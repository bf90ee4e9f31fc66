import { describe, expect, it } from "vitest";
import { renderToStaticMarkup } from "react-dom/server";
import { DiffView } from "./DiffView";
import { COLLAPSE_MIN, rowsFromUnified, segmentDiff } from "../lib/diffRows";
import type { DiffRow } from "../lib/types";

const row = (type: DiffRow["type"], text: string, old = "", nw = ""): DiffRow => ({ type, text, old, new: nw });

function parse(html: string) {
  const doc = new DOMParser().parseFromString(`<div>${html}</div>`, "text/html");
  return [...doc.querySelectorAll("tr")].map((tr) => ({
    cls: tr.className,
    cells: [...tr.querySelectorAll("td")].map((td) => td.textContent),
  }));
}

describe("diff rows", () => {
  it("renders old and new line numbers with the row colours and hunk headers", () => {
    const rows = [
      row("hunk", "@@ -1,2 +1,2 @@"),
      row("ctx", "same", "1", "1"),
      row("del", "old line", "2", ""),
      row("add", "new line", "", "2"),
      row("meta", "\\ No newline at end of file"),
    ];
    expect(parse(renderToStaticMarkup(<DiffView rows={rows} />))).toEqual([
      { cls: "diff-hunk", cells: ["", "", "@@ -1,2 +1,2 @@"] },
      { cls: "diff-ctx", cells: ["1", "1", " ", "same"] },
      { cls: "diff-del", cells: ["2", "", "-", "old line"] },
      { cls: "diff-add", cells: ["", "2", "+", "new line"] },
      { cls: "diff-meta", cells: ["", "", "\\ No newline at end of file"] },
    ]);
  });

  it("shows markup in lines as text", () => {
    const html = renderToStaticMarkup(<DiffView rows={[row("add", "<img src=x onerror=alert(1)>", "", "1")]} />);
    expect(html).not.toContain("<img");
    expect(parse(html)[0].cells[3]).toBe("<img src=x onerror=alert(1)>");
  });

  it("folds long unchanged runs but keeps the lines next to changes", () => {
    const ctx = Array.from({ length: 20 }, (_, i) => row("ctx", "c" + i, String(i + 2), String(i + 2)));
    const rows = [row("del", "a", "1"), ...ctx, row("add", "b", "", "22")];
    const seg = segmentDiff(rows);
    expect(seg.map((s) => [s.kind, s.rows.length])).toEqual([["rows", 4], ["fold", 14], ["rows", 4]]);
    const html = renderToStaticMarkup(<DiffView rows={rows} />);
    expect(parse(html).filter((r) => r.cls === "diff-ctx")).toHaveLength(6);
    expect(html).toContain("展开 14 行未改动内容");
  });

  it("leaves short unchanged runs alone and folds leading runs entirely", () => {
    const short = Array.from({ length: COLLAPSE_MIN - 1 }, (_, i) => row("ctx", "c" + i, "1", "1"));
    expect(segmentDiff([row("add", "x"), ...short, row("add", "y")])).toHaveLength(1);
    const lead = Array.from({ length: COLLAPSE_MIN }, (_, i) => row("ctx", "c" + i, "1", "1"));
    expect(segmentDiff([...lead, row("add", "y")]).map((s) => [s.kind, s.rows.length])).toEqual([["fold", COLLAPSE_MIN - 3], ["rows", 4]]);
  });

  it("builds rows from a unified diff text", () => {
    const rows = rowsFromUnified("--- a/x\n+++ b/x\n@@ -3,2 +3,2 @@\n keep\n-old\n+new\n");
    expect(rows).toEqual([
      row("hunk", "@@ -3,2 +3,2 @@"), row("ctx", "keep", "3", "3"), row("del", "old", "4", ""), row("add", "new", "", "4"),
    ]);
  });
});
