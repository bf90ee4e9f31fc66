// End to end: the built page in headless chromium against the real service
// and the scripted fake model server.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import { reply, startFakeModel } from "./fake_model.mjs";
import { SHOTS, shot, startBrowser, startQiva } from "./harness.mjs";

let q, fake, browser, page;
const metrics = {};

before(async () => {
  [q, fake, browser] = await Promise.all([startQiva(), startFakeModel(), startBrowser()]);
  page = browser.context.pages()[0] || (await browser.context.newPage());
  page.setDefaultTimeout(15000);
  page.on("pageerror", (e) => console.error("page error:", e.message));
});

after(async () => {
  fs.mkdirSync(SHOTS, { recursive: true });
  fs.writeFileSync(path.join(SHOTS, "metrics.json"), JSON.stringify(metrics, null, 2));
  console.log("e2e metrics:", JSON.stringify(metrics));
  await Promise.allSettled([browser?.stop(), fake?.stop()]);
  await q?.stop();
});

const composer = () => page.locator(".composer-input");
const lastAssistant = () => page.locator(".msg-assistant[data-message-id]").last();

async function newSession(modeName) {
  const before = await page.locator(".session-row").count();
  await page.getByRole("button", { name: "新建对话" }).click();
  await page.locator(".session-row").nth(before).waitFor();
  await page.locator(".session-row.active").waitFor();
  await page.getByRole("radio", { name: modeName }).click();
  await page.locator(`.seg.active`, { hasText: modeName }).waitFor();
}

async function send(text) {
  await composer().fill(text);
  await composer().press("Enter");
}

async function openWithToken() {
  const t0 = Date.now();
  await page.goto("about:blank");
  await page.goto(`${q.base}/?token=${q.token}`);
  await page.locator(".sidebar .session-row").first().waitFor();
  await page.locator("html[data-ready='1']").waitFor({ state: "attached" });
  const wall = Date.now() - t0;
  const shown = await page.evaluate(() => performance.getEntriesByName("qiva-workspace")[0]?.startTime ?? -1);
  return { wall, shown };
}

test("opens with the token URL and shows the offline help without a model", async () => {
  // Page load to workspace shown (navigation start to the workspace drawn
  // with its sessions), as the server answers by default, then without
  // response compression to tell the page's own share from the server's.
  const first = await openWithToken();
  metrics.workspace_shown_ms = Math.round(first.shown);
  // The token leaves the address bar once the cookie is set.
  assert.equal(new URL(page.url()).search, "");
  await page.setExtraHTTPHeaders({ "Accept-Encoding": "identity" });
  const plain = [];
  for (let i = 0; i < 3; i++) plain.push(Math.round((await openWithToken()).shown));
  metrics.workspace_shown_uncompressed_ms = plain;
  await page.setExtraHTTPHeaders({});

  await page.locator(".welcome-card").waitFor();
  await page.locator(".msg.welcome", { hasText: "离线命令模式" }).waitFor();
  await page.getByRole("button", { name: "打开 设置 → 模型" }).waitFor();
  await page.getByRole("radio", { name: "直接执行" }).click();
  await composer().fill("/");
  const items = page.locator(".composer .slash-item");
  assert.equal(await items.count(), 8);
  await composer().fill("/re");
  assert.deepEqual(await items.locator(".mono").allTextContents(), ["/read 路径"]);
  await shot(page, "01-first-run-offline");
  await items.first().click();
  assert.equal(await composer().inputValue(), "/read ");

  await send("你好");
  await page.locator(".msg-assistant[data-message-id]", { hasText: "当前为离线命令模式" }).waitFor();
  await page.locator(".toast", { hasText: "离线本地命令模式" }).waitFor();
  await shot(page, "02-offline-help");
});

test("adds a model through the API and streams an answer", async () => {
  const r = await q.post("/api/models", { name: "Fake A", base_url: fake.baseUrl, api_key: "sk-test", model: "fake-a", context_window: 32768, is_default: true });
  assert.equal(r.ok, true, JSON.stringify(r));
  await page.reload();
  await page.locator(".composer select[aria-label='模型']").waitFor();
  assert.equal(await page.locator(".welcome-card").count(), 0);
  await newSession("直接执行");
  const text = "这是一段**流式**回答，逐字出现。".repeat(4);
  fake.push(reply.text(text, 40, 40));
  await send("讲一段话");
  const live = page.locator(".live-run[data-status='running'] .md.live");
  await live.waitFor();
  await page.waitForFunction(() => (document.querySelector(".live-run .md.live")?.textContent || "").length > 5);
  const partial = await live.textContent();
  await shot(page, "03-streaming");
  await lastAssistant().filter({ hasText: "逐字出现" }).waitFor();
  assert.ok(partial.length < text.replace(/\*/g, "").length, "text was seen while it streamed");
  assert.equal(await lastAssistant().locator("strong").first().textContent(), "流式");
  await lastAssistant().locator(".msg-head", { hasText: "Fake A" }).waitFor();
  await page.locator(".gauge").waitFor();
  await page.getByRole("button", { name: "发送" }).waitFor();
});

test("an image for a model without vision is refused in the service's words; the draft stays", async () => {
  await newSession("直接执行");
  const png = Buffer.from("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=", "base64");
  await page.locator(".composer input[type=file]").setInputFiles({ name: "dot.png", mimeType: "image/png", buffer: png });
  await page.locator(".composer .attach img").waitFor();
  await composer().fill("看看这张图");
  await composer().press("Enter");
  await page.locator(".composer-error", { hasText: "Fake A 不支持图片输入" }).waitFor();
  assert.equal(await composer().inputValue(), "看看这张图");
  assert.equal(await page.locator(".composer .attach").count(), 1);
  await shot(page, "03b-image-refused");
  await page.getByRole("button", { name: "移除图片" }).click();
  await composer().fill("");
});

test("approves a write_file card and sees the diff", async () => {
  fs.writeFileSync(path.join(q.workspace, "notes.txt"), "第一行\n第二行\n第三行\n");
  await newSession("直接执行");
  fake.push(reply.tool("write_file", { path: "notes.txt", content: "第一行\n第二行（已修改）\n第三行\n第四行\n" }, "我来修改文件。"));
  fake.push(reply.text("已更新 notes.txt。"));
  await send("修改 notes.txt");
  const card = page.locator(".approval-card.waiting");
  await card.waitFor();
  assert.equal(await card.locator(".diff-del .code").allTextContents().then((t) => t.join("|")), "第二行");
  assert.deepEqual(await card.locator(".diff-add .code").allTextContents(), ["第二行（已修改）", "第四行"]);
  assert.deepEqual(await card.locator(".diff-add .ln").allTextContents(), ["", "2", "", "4"]);
  await card.getByRole("button", { name: "始终允许此类操作" }).waitFor();
  await shot(page, "04-approval-diff");
  await card.getByRole("button", { name: "允许", exact: true }).click();
  await page.locator(".approval-card .chip", { hasText: "已允许" }).waitFor();
  await lastAssistant().filter({ hasText: "已更新 notes.txt" }).waitFor();
  await page.locator(".tool-card[data-tool='write_file'] .chip-ok").waitFor();
  assert.equal(fs.readFileSync(path.join(q.workspace, "notes.txt"), "utf8"), "第一行\n第二行（已修改）\n第三行\n第四行\n");
  await shot(page, "05-approved");
});

test("stops a stalled run", async () => {
  await newSession("直接执行");
  fake.push(reply.stall("开始回答，然后卡住"));
  await send("写一篇长文");
  await page.locator(".live-run .md.live", { hasText: "卡住" }).waitFor();
  await page.getByRole("button", { name: "停止" }).click();
  await page.locator(".live-run[data-status='cancelled'] .chip", { hasText: "已停止" }).waitFor();
  await page.getByRole("button", { name: "发送" }).waitFor();
  await shot(page, "06-stopped");
});

test("approves a plan", async () => {
  await newSession("先规划后执行");
  fake.push(reply.text(JSON.stringify({ goal: "整理项目结构", steps: [{ title: "阅读 README", detail: "了解项目" }, { title: "列出目录", detail: "确认文件" }] })));
  fake.push(reply.text("已按计划完成整理。"));
  await send("整理一下项目");
  const card = page.locator(".plan-card.waiting");
  await card.waitFor();
  assert.equal(await card.locator(".plan-goal").textContent(), "整理项目结构");
  assert.deepEqual(await card.locator(".plan-steps b").allTextContents(), ["阅读 README", "列出目录"]);
  await shot(page, "07-plan");
  await card.getByRole("button", { name: "批准执行" }).click();
  await lastAssistant().filter({ hasText: "已按计划完成整理" }).waitFor();
  await page.locator(".plan-card.decided .chip", { hasText: "已批准" }).waitFor();
});

test("answers a question", async () => {
  await newSession("直接执行");
  fake.push(reply.tool("ask_user", { question: "用哪种语言写？", options: ["Python", "Go"], context: "两种都可以" }));
  fake.push(reply.text("好的，用 Go。"));
  await send("写个小工具");
  const card = page.locator(".ask-card.waiting");
  await card.waitFor();
  await card.locator(".muted", { hasText: "两种都可以" }).waitFor();
  await shot(page, "08-question");
  await card.getByRole("button", { name: "Go", exact: true }).click();
  await page.locator(".ask-card .chip", { hasText: "已回答：Go" }).waitFor();
  await lastAssistant().filter({ hasText: "好的，用 Go" }).waitFor();
  const toolMsg = fake.requests.at(-1).json.messages.find((m) => m.role === "tool");
  assert.ok(toolMsg && toolMsg.content.includes("Go"), JSON.stringify(toolMsg));
});

test("a multi-agent run shows the agents' plan and a lane per agent", async () => {
  await newSession("直接执行");
  await page.locator(".composer .switch").click();
  fake.push(reply.text(JSON.stringify({ goal: "调研并实现", agents: [{ name: "研究员", role: "调研", task: "查资料", depends_on: [] }, { name: "工程师", role: "实现", task: "写代码", depends_on: [] }] })));
  fake.push(reply.text("调研结论：可行。", 6, 60), reply.text("代码已写好。", 6, 60), reply.text("两位智能体均已完成。"));
  await send("做一个功能");
  const card = page.locator(".plan-card.waiting");
  await card.waitFor();
  assert.deepEqual(await card.locator(".agent-name").allTextContents(), ["研究员", "工程师"]);
  await card.getByRole("button", { name: "批准执行" }).click();
  await page.locator(".lanes .lane").nth(1).waitFor();
  await page.locator(".lanes .lane-done").nth(1).waitFor();
  await shot(page, "09a-multi-agent");
  assert.deepEqual((await page.locator(".lanes .lane-head .agent-name").allTextContents()).sort(), ["工程师", "研究员"]);
  await lastAssistant().waitFor();
  await page.getByRole("button", { name: "发送" }).waitFor();
  await page.locator(".composer .switch").click();
});

test("a streamed answer of 20,000 pieces keeps the page responsive", async () => {
  await newSession("直接执行");
  const pieces = Array.from({ length: 20000 }, (_, i) => (i % 100 === 99 ? "。\n\n" : "字"));
  fake.push(reply.pieces(pieces, 100, 5));
  // A probe on the page: the longest gap between timer ticks while streaming.
  await page.evaluate(() => {
    const w = window;
    w.__gap = 0;
    let last = performance.now();
    w.__probe = setInterval(() => { const now = performance.now(); w.__gap = Math.max(w.__gap, now - last); last = now; }, 16);
  });
  const t0 = Date.now();
  await send("写两万字");
  await page.locator(".live-run .md.live").waitFor();
  // The page answers input while the answer streams.
  await page.getByRole("button", { name: "停止" }).hover();
  const probeStart = Date.now();
  await page.evaluate(() => 1);
  metrics.evaluate_roundtrip_during_stream_ms = Date.now() - probeStart;
  await lastAssistant().filter({ hasText: "字字字" }).waitFor({ timeout: 60000 });
  metrics.stream_20000_pieces_ms = Date.now() - t0;
  metrics.stream_20000_longest_main_thread_gap_ms = Math.round(await page.evaluate(() => (clearInterval(window.__probe), window.__gap)));
  const len = await lastAssistant().evaluate((el) => el.querySelector(".md").textContent.replace(/[\s。]/g, "").length);
  assert.equal(len, 19800);
  assert.ok(metrics.stream_20000_longest_main_thread_gap_ms < 3000, `longest gap ${metrics.stream_20000_longest_main_thread_gap_ms} ms`);
  await shot(page, "09-long-answer");
});

test("dark theme follows the setting", async () => {
  await q.post("/api/settings", { patch: { theme: "dark" } });
  await page.waitForFunction(() => document.documentElement.dataset.theme === "dark");
  await shot(page, "10-dark");
  await q.post("/api/settings", { patch: { theme: "light" } });
  await page.waitForFunction(() => document.documentElement.dataset.theme === "light");
});
