/// <reference types="vitest" />
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";

// The service serves web/index.html at "/" and every other file of web/ under
// "/assets/<path relative to web/>", so the base is "/assets/" and the files
// sit directly in web/ (assetsDir ".").
export default defineConfig({
  plugins: [react()],
  base: "/assets/",
  build: {
    outDir: "../web",
    emptyOutDir: true,
    assetsDir: "static",
    target: "es2020",
    chunkSizeWarningLimit: 900,
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
  },
});
