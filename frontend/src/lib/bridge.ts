// The native window's bridge object, when the page runs inside it. Its
// methods may answer directly or with a promise.
type Bridge = {
  begin_drag?: () => unknown;
  window_action?: (action: string) => unknown;
  window_state?: () => unknown;
};

export function bridge(): Bridge | null {
  const w = window as unknown as { WindowApi?: Bridge; pywebview?: { api?: Bridge } };
  return w.WindowApi || w.pywebview?.api || null;
}

export async function windowAction(action: "minimize" | "toggle" | "close"): Promise<void> {
  const b = bridge();
  if (b?.window_action) await b.window_action(action);
}

export async function isMaximized(): Promise<boolean> {
  const b = bridge();
  if (!b?.window_state) return false;
  try {
    const st = (await b.window_state()) as { maximized?: boolean } | null;
    return !!st?.maximized;
  } catch {
    return false;
  }
}

export function beginDrag() {
  const b = bridge();
  if (b?.begin_drag) Promise.resolve(b.begin_drag()).catch(() => undefined);
}
