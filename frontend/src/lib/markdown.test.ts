import { describe, expect, it } from "vitest";
import { renderMarkdown } from "./markdown";

function dom(md: string): HTMLElement {
  const div = document.createElement("div");
  div.innerHTML = renderMarkdown(md);
  return div;
}

const handlers = (root: HTMLElement) =>
  [...root.querySelectorAll("*")].flatMap((el) => [...el.attributes].map((a) => a.name)).filter((n) => n.startsWith("on"));

describe("markdown", () => {
  it("renders inline HTML of an answer inert", () => {
    const root = dom('看图 <img src=x onerror="window.__pwned=1"> 和 <script>window.__pwned=2</script><iframe src="/api/x"></iframe>');
    expect(handlers(root)).toEqual([]);
    expect(root.querySelector("script, iframe")).toBeNull();
    expect(root.querySelector("img")?.getAttribute("src")).toBeNull();
  });

  it("drops javascript: and other script links, keeps web links safe", () => {
    const root = dom("[点我](javascript:alert(1)) [也点](JaVaScRiPt:alert(2)) [数据](data:text/html,<b>x</b>) [文档](https://example.com/a)");
    const links = [...root.querySelectorAll("a")];
    expect(links.map((a) => a.getAttribute("href"))).toEqual([null, null, null, "https://example.com/a"]);
    expect(links[3].getAttribute("rel")).toBe("noopener noreferrer");
    expect(links[3].getAttribute("target")).toBe("_blank");
    const raw = dom('<a href="javascript:alert(1)" onclick="x()">x</a><svg><a href="javascript:1"/></svg><form action="/api/chat"><button formaction="javascript:1">b</button></form>');
    expect(handlers(raw)).toEqual([]);
    expect([...raw.querySelectorAll("a")].every((a) => !a.hasAttribute("href"))).toBe(true);
    expect(raw.querySelector("svg, form, [formaction]")).toBeNull();
  });

  it("removes style attributes and elements", () => {
    const root = dom('<p style="position:fixed;inset:0">盖住</p><style>body{display:none}</style>');
    expect(root.querySelector("[style], style")).toBeNull();
    expect(root.textContent).toContain("盖住");
  });

  it("highlights fenced code and adds a copy button; code text stays text", () => {
    const root = dom("```python\ndef f():\n    return '<b>x</b>'\n```");
    const block = root.querySelector(".code-block")!;
    expect(block.querySelector(".code-lang")?.textContent).toBe("python");
    expect(block.querySelector("button[data-copy]")?.textContent).toBe("复制");
    expect(block.querySelector(".hljs-keyword")?.textContent).toBe("def");
    expect(block.querySelector("code")?.textContent).toBe("def f():\n    return '<b>x</b>'");
    expect(block.querySelector("b")).toBeNull();
  });

  it("an unknown language is shown plain, and a hostile language name is escaped", () => {
    const root = dom('```"><img src=x onerror=alert(1)>\n<b>code</b>\n```');
    expect(handlers(root)).toEqual([]);
    expect(root.querySelector("code")?.textContent).toBe("<b>code</b>");
  });

  it("renders the usual Markdown", () => {
    const root = dom("# 标题\n\n- **粗** 与 `代码`\n\n| a | b |\n|---|---|\n| 1 | 2 |");
    expect(root.querySelector("h1")?.textContent).toBe("标题");
    expect(root.querySelector("li strong")?.textContent).toBe("粗");
    expect(root.querySelector("td")?.textContent).toBe("1");
  });
});
