// Small line icons drawn inline (no icon font to load).
const PATHS: Record<string, string> = {
  chat: "M4 5h16v10H8l-4 4z",
  files: "M4 4h6l2 2h8v13H4z",
  lab: "M9 3h6M10 3v6l-5 9a2 2 0 0 0 2 3h10a2 2 0 0 0 2-3l-5-9V3",
  notes: "M6 3h9l4 4v14H6zM9 12h7M9 16h5",
  schedules: "M12 7v5l3 2M12 3a9 9 0 1 0 0 18 9 9 0 0 0 0-18z",
  extensions: "M10 4h4v3h3v4h-3v2h3v4h-3v3h-4v-3H7v-4h3v-2H7V7h3z",
  settings: "M12 9a3 3 0 1 0 0 6 3 3 0 0 0 0-6zM4 12h2M18 12h2M12 4v2M12 18v2M6.3 6.3l1.4 1.4M16.3 16.3l1.4 1.4M6.3 17.7l1.4-1.4M16.3 7.7l1.4-1.4",
  audit: "M9 4h6v3H9zM6 6h12v15H6zM9 12l2 2 4-4",
  logs: "M5 6h14M5 10h14M5 14h10M5 18h8",
  plus: "M12 5v14M5 12h14",
  pin: "M9 4h6l-1 6 3 3H7l3-3zM12 13v7",
  trash: "M5 7h14M10 7V4h4v3M7 7l1 13h8l1-13",
  edit: "M4 20h4L19 9l-4-4L4 16zM14 6l4 4",
  folder: "M3 6h7l2 2h9v11H3z",
  close: "M6 6l12 12M18 6L6 18",
  min: "M6 12h12",
  max: "M6 6h12v12H6z",
  restore: "M8 8h10v10H8zM6 16V6h10",
  moon: "M20 14A8 8 0 1 1 10 4a6 6 0 0 0 10 10z",
  sun: "M12 8a4 4 0 1 0 0 8 4 4 0 0 0 0-8zM12 2v2M12 20v2M2 12h2M20 12h2M5 5l1.4 1.4M17.6 17.6L19 19M5 19l1.4-1.4M17.6 6.4L19 5",
  image: "M4 5h16v14H4zM4 16l5-5 4 4 3-3 4 4M15 9h.01",
  stop: "M7 7h10v10H7z",
  send: "M4 12l16-8-6 16-2-7z",
  chevron: "M9 6l6 6-6 6",
  command: "M4 6l6 6-6 6M12 18h8",
  read: "M4 5h7a3 3 0 0 1 3 3v12a2 2 0 0 0-2-2H4zM20 5h-4",
  web: "M12 3a9 9 0 1 0 0 18 9 9 0 0 0 0-18zM3 12h18M12 3c3 3 3 15 0 18M12 3c-3 3-3 15 0 18",
  ask: "M9 9a3 3 0 1 1 4 2.8c-.7.3-1 1-1 1.7V15M12 18h.01",
  file: "M6 3h8l4 4v14H6zM14 3v4h4",
  extension: "M10 4h4v3h3v4h-3v2h3v4h-3v3h-4v-3H7v-4h3v-2H7V7h3z",
  spark: "M12 3l2 6 6 2-6 2-2 6-2-6-6-2 6-2z",
  warn: "M12 4l9 16H3zM12 10v4M12 17h.01",
  check: "M5 12l5 5 9-10",
  sidebar: "M4 5h16v14H4zM9 5v14",
  agents: "M8 8a3 3 0 1 0 0-.01M16 8a3 3 0 1 0 0-.01M3 20c0-3 2-5 5-5s5 2 5 5M13 15.5c.9-.3 1.9-.5 3-.5 3 0 5 2 5 5",
};

export function Icon({ name, size = 16, className }: { name: string; size?: number; className?: string }) {
  return (
    <svg className={"icon " + (className || "")} width={size} height={size} viewBox="0 0 24 24" fill="none"
      stroke="currentColor" strokeWidth={1.8} strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
      <path d={PATHS[name] || PATHS.spark} />
    </svg>
  );
}
