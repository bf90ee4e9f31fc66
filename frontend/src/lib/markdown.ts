// Model answers as Markdown: parsed by marked, code highlighted, and the HTML
// sanitised by DOMPurify before it reaches the page (the page holds the API
// cookie, so no answer may bring markup or script of its own).
import { Marked, Renderer, type Tokens } from "marked";
import DOMPurify from "dompurify";
import hljs from "highlight.js/lib/core";
import bash from "highlight.js/lib/languages/bash";
import cpp from "highlight.js/lib/languages/cpp";
import css from "highlight.js/lib/languages/css";
import diff from "highlight.js/lib/languages/diff";
import go from "highlight.js/lib/languages/go";
import java from "highlight.js/lib/languages/java";
import javascript from "highlight.js/lib/languages/javascript";
import json from "highlight.js/lib/languages/json";
import markdown from "highlight.js/lib/languages/markdown";
import powershell from "highlight.js/lib/languages/powershell";
import python from "highlight.js/lib/languages/python";
import rust from "highlight.js/lib/languages/rust";
import sql from "highlight.js/lib/languages/sql";
import typescript from "highlight.js/lib/languages/typescript";
import xml from "highlight.js/lib/languages/xml";
import yaml from "highlight.js/lib/languages/yaml";
import { T } from "../i18n";

const LANGUAGES = { bash, cpp, css, diff, go, java, javascript, json, markdown, powershell, python, rust, sql, typescript, xml, yaml };
for (const [name, lang] of Object.entries(LANGUAGES)) hljs.registerLanguage(name, lang);
hljs.registerAliases(["sh", "shell", "zsh", "console"], { languageName: "bash" });
hljs.registerAliases(["js", "jsx", "mjs"], { languageName: "javascript" });
hljs.registerAliases(["ts", "tsx"], { languageName: "typescript" });
hljs.registerAliases(["py"], { languageName: "python" });
hljs.registerAliases(["html", "svg", "vue"], { languageName: "xml" });
hljs.registerAliases(["c", "h", "hpp", "cc"], { languageName: "cpp" });
hljs.registerAliases(["ps1", "ps"], { languageName: "powershell" });
hljs.registerAliases(["yml"], { languageName: "yaml" });
hljs.registerAliases(["md"], { languageName: "markdown" });

// Highlighting long blocks costs more than it helps while streaming.
const HIGHLIGHT_MAX = 60_000;

function escapeHtml(s: string): string {
  return s.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/"/g, "&quot;");
}

export function highlight(code: string, lang: string): string {
  const l = (lang || "").trim().split(/\s+/)[0].toLowerCase();
  if (code.length <= HIGHLIGHT_MAX && l && hljs.getLanguage(l)) {
    try {
      return hljs.highlight(code, { language: l, ignoreIllegals: true }).value;
    } catch {
      /* fall through to plain text */
    }
  }
  return escapeHtml(code);
}

const renderer = new Renderer();
renderer.code = ({ text, lang }: Tokens.Code) => {
  const label = escapeHtml((lang || "").trim().split(/\s+/)[0] || "text");
  return (
    `<div class="code-block"><div class="code-head"><span class="code-lang">${label}</span>` +
    `<button type="button" class="code-copy" data-copy="1">${escapeHtml(T.common.copy)}</button></div>` +
    `<pre><code class="hljs">${highlight(text, lang || "")}</code></pre></div>`
  );
};

const marked = new Marked({ gfm: true, breaks: true, renderer });

let hooked = false;
function ensureHooks() {
  if (hooked) return;
  hooked = true;
  // Links open outside the app window and never carry the referrer.
  DOMPurify.addHook("afterSanitizeAttributes", (node) => {
    if (node.tagName === "A") {
      const href = node.getAttribute("href") || "";
      if (!/^(https?:|mailto:|#)/i.test(href)) node.removeAttribute("href");
      node.setAttribute("target", "_blank");
      node.setAttribute("rel", "noopener noreferrer");
    }
    if (node.tagName === "IMG") {
      const src = node.getAttribute("src") || "";
      if (!/^(https?:|data:image\/(png|jpe?g|gif|webp);)/i.test(src)) node.removeAttribute("src");
    }
  });
}

const PURIFY = {
  FORBID_TAGS: ["style", "form", "input", "textarea", "select", "iframe", "object", "embed", "svg", "math"],
  FORBID_ATTR: ["style"],
  ALLOW_DATA_ATTR: false,
  ADD_ATTR: ["target", "data-copy"],
};

export function sanitize(html: string): string {
  ensureHooks();
  return DOMPurify.sanitize(html, PURIFY) as unknown as string;
}

export function renderMarkdown(src: string): string {
  const html = marked.parse(src || "", { async: false }) as string;
  return sanitize(html);
}
