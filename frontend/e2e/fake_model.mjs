// A scripted fake OpenAI-compatible model server for the end-to-end tests:
// each POST to .../chat/completions takes the next reply of the script (or
// the default reply) and streams it as server-sent events.
import http from "node:http";

let seq = 0;
const chunk = (delta, finish = null) =>
  `data: ${JSON.stringify({ id: "chatcmpl-fake", object: "chat.completion.chunk", created: 1, model: "fake", choices: [{ index: 0, delta, finish_reason: finish }] })}\n\n`;

// Reply builders: a reply is a list of steps, each {bytes} or {delay} or {stall}.
export const reply = {
  text(text, pieces = 1, delay = 0) {
    const steps = [];
    const size = Math.max(1, Math.ceil([...text].length / pieces));
    const chars = [...text];
    for (let i = 0; i < chars.length; i += size) {
      steps.push({ bytes: chunk({ content: chars.slice(i, i + size).join("") }) });
      if (delay) steps.push({ delay });
    }
    steps.push({ bytes: chunk({}, "stop") }, { bytes: "data: [DONE]\n\n" });
    return steps;
  },
  pieces(list, batch = 1, delay = 0) {
    const steps = [];
    for (let i = 0; i < list.length; i += batch) {
      steps.push({ bytes: list.slice(i, i + batch).map((p) => chunk({ content: p })).join("") });
      if (delay) steps.push({ delay });
    }
    steps.push({ bytes: chunk({}, "stop") }, { bytes: "data: [DONE]\n\n" });
    return steps;
  },
  tool(name, args, text = "") {
    const id = `call_${++seq}`;
    const steps = [];
    if (text) steps.push({ bytes: chunk({ content: text }) });
    steps.push({ bytes: chunk({ tool_calls: [{ index: 0, id, type: "function", function: { name, arguments: JSON.stringify(args) } }] }) });
    steps.push({ bytes: chunk({}, "tool_calls") }, { bytes: "data: [DONE]\n\n" });
    return steps;
  },
  stall(text) {
    return [{ bytes: chunk({ content: text }) }, { stall: true }];
  },
};

export async function startFakeModel() {
  const script = [];
  const requests = [];
  const open = new Set();
  const server = http.createServer((req, res) => {
    let body = "";
    req.setEncoding("utf8");
    req.on("data", (d) => (body += d));
    req.on("end", async () => {
      let json = null;
      try { json = JSON.parse(body); } catch { /* recorded as text */ }
      requests.push({ path: req.url, json, body });
      const steps = script.length ? script.shift() : reply.text("ok");
      res.writeHead(200, { "Content-Type": "text/event-stream", "Cache-Control": "no-cache" });
      open.add(res);
      res.on("close", () => open.delete(res));
      for (const step of steps) {
        if (res.destroyed) return;
        if (step.delay) await new Promise((r) => setTimeout(r, step.delay));
        else if (step.stall) return; // nothing more until the client goes away
        else res.write(step.bytes);
      }
      res.end();
    });
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  const port = server.address().port;
  return {
    baseUrl: `http://127.0.0.1:${port}/v1`,
    push: (...steps) => script.push(...steps),
    requests,
    async stop() {
      for (const res of open) res.destroy();
      await new Promise((r) => server.close(r));
    },
  };
}
