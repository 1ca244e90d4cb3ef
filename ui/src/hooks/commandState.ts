import { useMemo, useState } from "react";
import { invoke } from "../shell/bridge";

// The `message` of a failure that has one (a failure of the bridge itself);
// a command's own failure is a bare text and gives null.
export function failureMessage(error: unknown): string | null {
  if (error !== null && typeof error === "object" && "message" in error) {
    const message = (error as { message: unknown }).message;
    return typeof message === "string" ? message : null;
  }
  return null;
}

// One command call of a data hook: sets `loading`, clears `error`, and on a
// failure writes the console line and answers the fallback (rethrows without one).
// A `quiet` call (a background poll) leaves `loading` and `error` as they are, so
// a poll that brings nothing new makes the screen draw nothing.
export interface RunOptions {
  quiet?: boolean;
}
export type RunCommand = <T>(cmd: string, args: Record<string, unknown>, failureText: string, fallback?: () => T, options?: RunOptions) => Promise<T>;

export interface CommandState {
  loading: boolean;
  error: string | null;
  run: RunCommand;
}

// The `loading` and `error` flags shared by every operation of one data hook,
// and the one runner that keeps them; `run` keeps its identity for the hook's lifetime.
export function useCommandState(): CommandState {
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const run = useMemo<RunCommand>(
    () =>
      async function run<T>(cmd: string, args: Record<string, unknown>, failureText: string, fallback?: () => T, options: RunOptions = {}): Promise<T> {
        const tracked = options.quiet !== true;
        if (tracked) {
          setLoading(true);
          setError(null);
        }
        try {
          return await invoke<T>(cmd, args);
        } catch (e) {
          console.error(failureText, e);
          if (tracked) setError(failureMessage(e));
          if (fallback) return fallback();
          throw e;
        } finally {
          if (tracked) setLoading(false);
        }
      },
    [],
  );
  return { loading, error, run };
}
