// Starts the real qiva binary headless on a free port with a fresh data
// folder and HOME, and Debian's chromium through playwright-core.
import { spawn } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const here = path.dirname(fileURLToPath(import.meta.url));
export const REPO = path.resolve(here, "../..");
export const SHOTS = process.env.QIVA_SCREENSHOTS || path.join(REPO, "build", "screenshots");

function onPath(name) {
  for (const dir of (process.env.PATH || "").split(path.delimiter)) {
    const p = path.join(dir, name);
    try { fs.accessSync(p, fs.constants.X_OK); return p; } catch { /* next */ }
  }
  return null;
}

export function chromiumPath() {
  const p = process.env.QIVA_CHROMIUM || onPath("chromium") || onPath("chromium-browser");
  if (!p) throw new Error("chromium was not found on PATH (scripts/install-deps installs it)");
  return p;
}

function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.once("error", reject);
    s.listen(0, "127.0.0.1", () => { const { port } = s.address(); s.close(() => resolve(port)); });
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// A run that hangs fails instead of holding `make test` up.
setTimeout(() => {
  console.error("e2e: gave up after 10 minutes");
  process.exit(1);
}, 600_000).unref();

export async function startQiva() {
  const bin = process.env.QIVA_BIN || path.join(REPO, "build", "qiva");
  if (!fs.existsSync(bin)) throw new Error(`qiva binary missing: ${bin} (set QIVA_BIN)`);
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), "qiva-e2e-"));
  const data = path.join(tmp, "data");
  const home = path.join(tmp, "home");
  fs.mkdirSync(home, { recursive: true });
  const port = await freePort();
  const env = { ...process.env, QIVA_HEADLESS: "1", QIVA_PORT: String(port), QIVA_DATA_DIR: data, HOME: home, XDG_RUNTIME_DIR: tmp, XDG_CONFIG_HOME: path.join(home, ".config"), XDG_DATA_HOME: path.join(home, ".local/share") };
  const child = spawn(bin, [], { env, stdio: ["ignore", "ignore", "pipe"] });
  process.on("exit", () => child.exitCode === null && child.kill("SIGKILL"));
  let stderr = "";
  child.stderr.on("data", (d) => (stderr = (stderr + d).slice(-4000)));
  const base = `http://127.0.0.1:${port}`;
  let token = "";
  for (let i = 0; i < 100 && !token; i++) {
    if (child.exitCode !== null) throw new Error(`qiva exited ${child.exitCode}: ${stderr}`);
    try {
      const t = fs.readFileSync(path.join(data, "api-token"), "utf8").trim();
      const r = await fetch(base + "/api/health", { headers: { "X-Qiva-Token": t } });
      if (r.ok) token = t;
    } catch { /* not yet */ }
    if (!token) await sleep(100);
  }
  if (!token) throw new Error("qiva did not become ready: " + stderr);
  const call = async (method, p, body) => {
    const r = await fetch(base + p, { method, headers: { "X-Qiva-Token": token, "Content-Type": "application/json" }, body: body === undefined ? undefined : JSON.stringify(body) });
    return r.json();
  };
  return {
    base, token, data, tmp, workspace: path.join(data, "workspace"),
    get: (p) => call("GET", p),
    post: (p, b = {}) => call("POST", p, b),
    async stop() {
      child.kill("SIGTERM");
      for (let i = 0; i < 30 && child.exitCode === null; i++) await sleep(100);
      if (child.exitCode === null) child.kill("SIGKILL");
      fs.rmSync(tmp, { recursive: true, force: true });
    },
  };
}

export async function startBrowser() {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), "qiva-chromium-"));
  const args = ["--disable-gpu", "--disable-background-networking", "--disable-component-update", "--disable-sync", "--no-first-run", "--disable-quic",
    // The notes panel records through a fake microphone.
    "--use-fake-ui-for-media-stream", "--use-fake-device-for-media-stream"];
  if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: chromiumPath(), headless: true, args, viewport: { width: 1480, height: 940 }, locale: "zh-CN",
  });
  return {
    context,
    async stop() {
      await context.close();
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

export async function shot(page, name) {
  fs.mkdirSync(SHOTS, { recursive: true });
  await page.screenshot({ path: path.join(SHOTS, name + ".png") });
}
