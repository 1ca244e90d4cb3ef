// The page's one way into the native side. The host injects `__SHELL__` (the
// bridge) and `__SHELL_INTERNALS__` (window metadata) before any page script.

export type InvokeArgs = Record<string, unknown>;

export interface ShellBridge {
  core: { invoke<T = unknown>(cmd: string, args?: InvokeArgs): Promise<T> };
  event: {
    listen<T = unknown>(event: string, handler: (e: { event: string; payload: T }) => void): Promise<() => void>;
    emit(event: string, payload?: unknown): Promise<void>;
  };
  window: {
    startDragging(): Promise<void>;
    toggleMaximize(): Promise<void>;
  };
  app: { getName(): Promise<string>; getVersion(): Promise<string> };
  opener: { openUrl(url: string): Promise<void> };
}

export interface ShellInternals {
  metadata: { currentWindow: { label: string }; currentWebview: { label: string } };
  // Stand-in builds only: where the local identity stand-in listens.
  identityEmulatorUrl?: string;
}

declare global {
  interface Window {
    __SHELL__?: ShellBridge;
    __SHELL_INTERNALS__?: ShellInternals;
  }
}

export function isInShell(win: Window = window): boolean {
  return typeof win.__SHELL__ !== "undefined" && win.__SHELL__ !== null;
}

// Resolves with the command's JSON result; rejects with its error (as a rule a
// plain text). Outside the shell there is no native side to call.
export function invoke<T = unknown>(cmd: string, args: InvokeArgs = {}): Promise<T> {
  if (!isInShell()) return Promise.reject("Not running inside the Korvanta shell");
  return window.__SHELL__!.core.invoke<T>(cmd, args);
}
