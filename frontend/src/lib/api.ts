// Same-origin calls to the service; the qiva_token cookie travels by itself.
import type { Json } from "./types";

export class HttpError extends Error {
  constructor(public status: number, message: string) {
    super(message);
  }
}

async function call(method: string, path: string, body?: unknown): Promise<Json> {
  const init: RequestInit = { method, credentials: "same-origin", headers: {} };
  if (body !== undefined) {
    init.body = JSON.stringify(body);
    (init.headers as Record<string, string>)["Content-Type"] = "application/json";
  }
  const res = await fetch(path, init);
  let data: Json = null;
  try {
    data = await res.json();
  } catch {
    data = null;
  }
  if (!res.ok) throw new HttpError(res.status, (data && (data.error || data.detail)) || `HTTP ${res.status}`);
  return data;
}

export const api = {
  get: (path: string) => call("GET", path),
  post: (path: string, body: unknown = {}) => call("POST", path, body),
  patch: (path: string, body: unknown) => call("PATCH", path, body),
  del: (path: string) => call("DELETE", path),
};

// An action route answers {"ok": false, "error"} when it refuses: that text
// is shown as the service words it.
export async function act(method: "post" | "patch" | "del", path: string, body?: unknown): Promise<Json> {
  const r = method === "del" ? await api.del(path) : await api[method](path, body ?? {});
  if (r && r.ok === false) throw new Error(r.error || "");
  return r;
}

export const enc = encodeURIComponent;
