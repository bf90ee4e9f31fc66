// End to end: the settings, models, memories, notes, audit and logs panels.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { reply, startFakeModel } from "./fake_model.mjs";
import { shot, startBrowser, startQiva } from "./harness.mjs";

let q, fake, browser, page;

before(async () => {
  [q, fake, browser] = await Promise.all([startQiva(), startFakeModel(), startBrowser()]);
  page = browser.context.pages()[0] || (await browser.context.newPage());
  page.setDefaultTimeout(15000);
  page.on("pageerror", (e) => console.error("page error:", e.message));
  await page.goto(`${q.base}/?token=${q.token}`);
  await page.locator(".sidebar .session-row").first().waitFor();
});

after(async () => {
  await Promise.allSettled([browser?.stop(), fake?.stop()]);
  await q?.stop();
});

const panel = (name) => page.locator(".panel-switch").getByRole("tab", { name, exact: true }).click();
const tab = (name) => page.locator(".tabs").getByRole("tab", { name, exact: true }).click();

test("notes: write a note and get the local minutes without a model", async () => {
  await panel("速记");
  await page.getByLabel("标题").fill("周会");
  await page.getByLabel("正文").fill("讨论了发布计划，张三负责周五前完成测试。");
  await page.getByRole("button", { name: "保存", exact: true }).click();
  await page.locator(".notes-list .session-row", { hasText: "周会" }).waitFor();
  await page.getByRole("button", { name: "生成纪要" }).click();
  const card = page.locator(".minutes[data-minutes='degraded']");
  await card.waitFor();
  await card.locator("h2", { hasText: "会议纪要（本地模板）" }).waitFor();
  await card.locator(".chip", { hasText: "本地模板" }).waitFor();
  await shot(page, "11-notes-minutes-local");
});

test("settings: permission level, with a confirmation for unrestricted", async () => {
  await panel("设置");
  await tab("通用");
  await page.locator(".level", { hasText: "信任" }).click();
  await page.locator("legend .field-ok").waitFor();
  assert.equal((await q.get("/api/bootstrap")).settings.permission_level, "trusted");
  await page.locator(".level", { hasText: "完全放开" }).click();
  await page.locator(".modal", { hasText: "不再弹出任何审批" }).getByRole("button", { name: "取消" }).click();
  assert.equal((await q.get("/api/bootstrap")).settings.permission_level, "trusted");
  await page.locator(".level", { hasText: "完全放开" }).click();
  await page.locator(".modal").getByRole("button", { name: "确定" }).click();
  await page.waitForFunction(async () => (await (await fetch("/api/settings")).json()).settings.permission_level === "unrestricted");
  // Another window's change arrives through settings_changed.
  await q.post("/api/settings", { patch: { permission_level: "standard", ai_name: "小Q" } });
  await page.locator(".level.active", { hasText: "标准" }).waitFor();
  assert.equal(await page.locator("input[name='ai_name']").inputValue(), "小Q");
  await shot(page, "12-settings");
});

test("models: a missing context window is refused with the service's text, then a valid model is saved and tested", async () => {
  await panel("设置");
  await tab("模型");
  await page.locator("input[name='name']").fill("Fake B");
  await page.locator("input[name='base_url']").fill(fake.baseUrl);
  await page.locator("input[name='api_key']").fill("sk-secret");
  await page.locator("input[name='model']").fill("fake-b");
  await page.getByRole("button", { name: "保存", exact: true }).click();
  await page.locator(".model-form .field-error", { hasText: "请填写该模型的上下文长度（必填，正整数，单位为 tokens）" }).waitFor();
  assert.equal(await page.locator("input[name='model']").inputValue(), "fake-b", "typed fields are kept");
  await page.locator("input[name='context_window']").fill("65536");
  await page.locator(".tier-field label", { hasText: "高" }).first().click();
  fake.push(reply.text("连接正常"));
  await page.getByRole("button", { name: "测试连接" }).click();
  await page.locator(".model-form .field-ok", { hasText: "连接正常" }).waitFor();
  await page.getByRole("button", { name: "保存", exact: true }).click();
  const row = page.locator(".model-row", { hasText: "Fake B" });
  await row.waitFor();
  const models = (await q.get("/api/models")).models;
  assert.equal(models.length, 1);
  assert.equal(models[0].context_window, 65536);
  assert.equal(models[0].api_key_set, true);
  assert.equal(models[0].api_key, "");
  assert.deepEqual(models[0].reasoning_efforts, ["high"]);
  // The first model is saved as the default and becomes the active one.
  await row.locator(".chip", { hasText: "默认" }).waitFor();
  assert.equal((await q.get("/api/settings")).settings.active_model, models[0].id);
  await shot(page, "13-models");
});

test("notes: a voice recording is saved and can be played back", async () => {
  await panel("速记");
  await page.locator(".notes-list .session-name", { hasText: "周会" }).click();
  await page.getByRole("button", { name: "开始录音" }).click();
  await page.getByRole("button", { name: "停止录音" }).waitFor();
  await page.waitForTimeout(600);
  await page.getByRole("button", { name: "停止录音" }).click();
  await page.locator(".note-editor .info-line", { hasText: "自动语音转写未内置" }).waitFor();
  const src = await page.locator(".note-editor audio").getAttribute("src");
  assert.match(src, /^\/api\/audio\/rec-\d+\.webm$/);
  const status = await page.evaluate(async (u) => (await fetch(u)).status, src);
  assert.equal(status, 200);
  await page.getByRole("button", { name: "保存", exact: true }).click();
  await page.waitForFunction(async () => (await (await fetch("/api/notes")).json()).notes.some((n) => n.audio_path));
});

test("notes: minutes from the model name the model", async () => {
  await panel("速记");
  await page.locator(".notes-list .session-name", { hasText: "周会" }).click();
  fake.push(reply.text("### 议题\n发布计划\n### 行动项\n- 张三：周五前完成测试"));
  await page.getByRole("button", { name: "生成纪要" }).click();
  const card = page.locator(".minutes[data-minutes='model']");
  await card.waitFor();
  await card.locator(".chip", { hasText: "由 Fake B 生成" }).waitFor();
  await card.locator("h3", { hasText: "行动项" }).waitFor();
});

test("memories: add and delete", async () => {
  await panel("设置");
  await tab("记忆");
  await page.getByRole("button", { name: "添加记忆" }).click();
  await page.locator(".memory-form .field-error", { hasText: "记忆内容为空" }).waitFor();
  await page.getByLabel("记忆内容").fill("用户喜欢简洁的回答");
  await page.getByLabel("标签（可选）").fill("偏好");
  await page.getByRole("button", { name: "添加记忆" }).click();
  const row = page.locator(".memory-row", { hasText: "用户喜欢简洁的回答" });
  await row.waitFor();
  await shot(page, "14-memories");
  assert.equal((await q.get("/api/memories")).memories.length, 1);
  await row.getByRole("button", { name: "删除" }).click();
  await row.waitFor({ state: "detached" });
  assert.equal((await q.get("/api/memories")).memories.length, 0);
});

test("audit shows the entries those actions wrote; logs and counts show", async () => {
  await panel("审计");
  const table = page.locator("[data-panel='audit'] table");
  await table.waitFor();
  await table.locator("tr[data-audit='model']", { hasText: "保存模型 fake-b" }).waitFor();
  await table.locator("tr[data-audit='model'] td", { hasText: "代理" }).first().waitFor();
  await table.locator("tr[data-audit='voice']", { hasText: "保存录音" }).locator("td", { hasText: "用户" }).waitFor();
  await shot(page, "15-audit");
  await panel("日志");
  await page.locator(".stats .stat").first().waitFor();
  await page.locator(".log-box .log-row").first().waitFor();
  await shot(page, "16-logs");
});
