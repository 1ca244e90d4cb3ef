import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";

// The program embeds the build output; CMake passes its own --outDir in the
// build folder, and a build by hand writes to ../build/ui-dist, never into ui/.
// Every page is served from the root of the app scheme, so asset URLs stay
// absolute ("/assets/...").
export default defineConfig({
  base: "/",
  plugins: [react(), tailwindcss()],
  clearScreen: false,
  server: { host: "127.0.0.1", port: 1420, strictPort: true },
  build: { outDir: "../build/ui-dist", emptyOutDir: true, assetsInlineLimit: 0 },
  test: {
    environment: "jsdom",
    include: ["tests/**/*.test.{ts,tsx}"],
  },
});
