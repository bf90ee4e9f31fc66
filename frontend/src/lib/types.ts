// Records as the service sends them (only the fields the page reads).
export type Json = any; // eslint-disable-line @typescript-eslint/no-explicit-any

export interface Named { id: string; name: string; desc?: string }

export interface Project { id: string; name: string; root: string; pinned: number | boolean; updated_at?: number }
export interface Session {
  id: string; project_id: string; title: string; mode: string; model_id: string;
  pinned: number | boolean; updated_at?: number; created_at?: number;
}
export interface Artifact { path: string; name: string; action: string; kind: string; size: number; mtime: number }
export interface MessageMeta {
  kind?: string; images?: { name: string; data: string }[]; model?: string; run_id?: string; reasoning?: string;
  artifacts?: Artifact[]; offline?: boolean; elapsed?: number; multi_agent?: boolean; error?: string;
  [key: string]: unknown;
}
export interface Message { id: number; session_id?: string; role: string; content: string; meta: MessageMeta; created_at?: number }
export interface Model {
  id: string; name: string; model: string; base_url: string; priority: number; is_default: boolean;
  context_window: number; reasoning_effort: string; reasoning_efforts: string[]; supports_vision: boolean;
  official?: boolean; api_key_set?: boolean;
}
export interface Bootstrap {
  app: { name: string; tagline: string; version: string };
  settings: Record<string, Json>;
  projects: Project[];
  sessions: Session[];
  models: Model[];
  active_project: string;
  modes: Named[];
  permission_levels: Named[];
  reasoning_tiers: Named[];
  paths?: Record<string, string>;
}
export interface DiffRow { type: "hunk" | "add" | "del" | "ctx" | "meta"; text: string; old: string; new: string }
export interface Approval {
  id: string; kind: string; title: string; detail: string; dangerous?: boolean; run_id?: string;
  session_id?: string; project_id?: string; diff?: string; diff_rows?: DiffRow[]; path?: string;
  command?: string; risk?: string; language?: string; code?: string; packages?: string; query?: string; url?: string;
  diffs?: Json; created_at?: number;
}
export interface Ask {
  id: string; question: string; options: string[]; context: string; run_id?: string; session_id?: string;
  project_id?: string; created_at?: number;
}
export interface ContextInfo {
  ok: boolean; used_tokens: number; estimate_tokens: number; exact: boolean; window: number; ratio: number;
  supports_vision: boolean; model_id: string; model_name: string; error?: string;
}
export interface Envelope { type: string; data: Json; ts?: number }
