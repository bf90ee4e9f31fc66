// The page's state in one place: a small store with selector hooks, so that a
// streamed piece re-renders only the parts that show it.
import { useSyncExternalStore } from "react";
import type { Approval, Ask, Bootstrap, ContextInfo, Json, Message, Model, Project, Session } from "./types";
import type { RunState } from "./runReducer";

export interface CardState<T> { req: T; state: "open" | "busy" | "allowed" | "denied" | "answered" | "skipped" | "closed"; error?: string; answer?: string }
export interface Toast { id: number; level: string; message: string; title?: string }

export interface AppState {
  boot: Bootstrap | null;
  bootError: string;
  settings: Record<string, Json>;
  models: Model[];
  projects: Project[];
  activeProject: string;
  sessions: Session[];
  activeSession: string;
  messages: Record<string, Message[]>;
  runs: Record<string, RunState>;
  sessionRun: Record<string, string>;
  approvals: Record<string, CardState<Approval>>;
  asks: Record<string, CardState<Ask>>;
  context: Record<string, ContextInfo>;
  toasts: Toast[];
  connected: boolean;
  panel: string;
  sidebarCollapsed: boolean;
  drafts: Record<string, string>;
  memoryTick: number;
}

export const initialState = (): AppState => ({
  boot: null, bootError: "", settings: {}, models: [], projects: [], activeProject: "", sessions: [], activeSession: "",
  messages: {}, runs: {}, sessionRun: {}, approvals: {}, asks: {}, context: {}, toasts: [], connected: false,
  panel: "chat", sidebarCollapsed: false, drafts: {}, memoryTick: 0,
});

let state: AppState = initialState();
const listeners = new Set<() => void>();

export function getState(): AppState {
  return state;
}

export function setState(update: (s: AppState) => Partial<AppState>) {
  const patch = update(state);
  if (!patch || Object.keys(patch).length === 0) return;
  state = { ...state, ...patch };
  for (const l of listeners) l();
}

export function resetState() {
  state = initialState();
}

function subscribe(l: () => void) {
  listeners.add(l);
  return () => listeners.delete(l);
}

export function useStore<T>(select: (s: AppState) => T): T {
  return useSyncExternalStore(subscribe, () => select(state));
}
