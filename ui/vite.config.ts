import { defineConfig } from "vitest/config";
import { loadEnv } from "vite";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";

// The identity client's settings. The stand-in build reads them from
// .env.standin; a release build from its environment, and stops naming the
// first one that is missing.
export const IDENTITY_SETTINGS = [
  "VITE_IDENTITY_API_KEY",
  "VITE_IDENTITY_AUTH_DOMAIN",
  "VITE_IDENTITY_STORAGE_BUCKET",
  "VITE_IDENTITY_MESSAGING_SENDER_ID",
  "VITE_IDENTITY_APP_ID",
  "VITE_IDENTITY_MEASUREMENT_ID",
];

// The program embeds the build output; CMake passes its own --outDir in the
// build folder, and a build by hand writes to ../build/ui-dist, never into ui/.
// Every page is served from the root of the app scheme, so asset URLs stay
// absolute ("/assets/...").
export default defineConfig(({ command, mode }) => {
  if (command === "build" && mode !== "test") {
    const env = loadEnv(mode, process.cwd(), "VITE_IDENTITY_");
    for (const key of IDENTITY_SETTINGS) {
      if (!env[key]) throw new Error(`The identity setting ${key} is not set (mode "${mode}")`);
    }
  }
  return {
    base: "/",
    plugins: [react(), tailwindcss()],
    clearScreen: false,
    server: { host: "127.0.0.1", port: 1420, strictPort: true },
    build: {
      outDir: "../build/ui-dist",
      emptyOutDir: true,
      assetsInlineLimit: 0,
      // The size benchmark measures the identity SDK's share in a chunk of its own.
      ...(process.env.KORVANTA_SPLIT_IDENTITY_SDK
        ? {
            rollupOptions: {
              output: {
                manualChunks: (id: string) => (/node_modules\/(@firebase|firebase)\//.test(id) ? "identity-sdk" : undefined),
              },
            },
          }
        : {}),
    },
    test: {
      environment: "jsdom",
      include: ["tests/**/*.test.{ts,tsx}"],
      // The first test of a file also pays for loading the screens.
      testTimeout: 20000,
    },
  };
});
