import { describe, expect, it } from "vitest";
import { renderToStaticMarkup } from "react-dom/server";
import { ApprovalCard, QuestionCard } from "./Cards";
import type { Approval, Ask } from "../lib/types";

const doc = (html: string) => new DOMParser().parseFromString(`<div>${html}</div>`, "text/html");
const buttons = (d: Document) => [...d.querySelectorAll("button")].map((b) => b.textContent);

describe("approval card", () => {
  it("a dangerous command shows its risk label, the warning look and no remember button", () => {
    const req: Approval = { id: "ap-1", kind: "exec", title: "执行终端命令", detail: "rm -rf build", dangerous: true, command: "rm -rf build", risk: "递归删除" };
    const d = doc(renderToStaticMarkup(<ApprovalCard card={{ req, state: "open" }} />));
    expect(d.querySelector(".approval-card")?.classList.contains("danger")).toBe(true);
    expect(d.querySelector(".risk-danger")?.textContent).toContain("递归删除");
    expect(d.querySelector("pre.cmd")?.textContent).toBe("rm -rf build");
    expect(buttons(d)).toEqual(["允许", "拒绝"]);
  });

  it("a write offers remembering; a decided card shows its outcome instead of buttons", () => {
    const req: Approval = { id: "ap-2", kind: "write", title: "写入文件 a.txt", detail: "", path: "a.txt",
      diff_rows: [{ type: "add", text: "x", old: "", new: "1" }] };
    const open = doc(renderToStaticMarkup(<ApprovalCard card={{ req, state: "open" }} />));
    expect(buttons(open)).toEqual(["允许", "拒绝", "始终允许此类操作"]);
    expect(open.querySelector(".diff-add .code")?.textContent).toBe("x");
    const late = doc(renderToStaticMarkup(<ApprovalCard card={{ req, state: "closed", error: "审批请求不存在或已过期" }} />));
    expect(buttons(late)).toEqual([]);
    expect(late.querySelector("[role=alert]")?.textContent).toBe("审批请求不存在或已过期");
  });
});

describe("question card", () => {
  it("shows the options as buttons, free input and skip while open", () => {
    const req: Ask = { id: "ask-1", question: "用哪种语言？", options: ["Python", "Go"], context: "两种都行" };
    const d = doc(renderToStaticMarkup(<QuestionCard card={{ req, state: "open" }} />));
    expect(buttons(d)).toEqual(["Python", "Go", "回答", "跳过"]);
    expect(d.querySelector("input")).not.toBeNull();
    const done = doc(renderToStaticMarkup(<QuestionCard card={{ req, state: "answered", answer: "Go" }} />));
    expect(buttons(done)).toEqual([]);
    expect(done.querySelector(".chip")?.textContent).toBe("已回答：Go");
  });
});
