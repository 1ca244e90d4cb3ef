// A fake `__SHELL__` bridge: records every command call and answers each
// command from a table (a value, a failure, or a function of the arguments).
import type { ShellBridge } from "../../src/shell/bridge";

export type Answer = { ok: unknown } | { fail: unknown } | ((args: Record<string, unknown>) => unknown);

export interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

export interface FakeShell {
  calls: Call[];
  answers: Map<string, Answer>;
  answer(cmd: string, a: Answer): void;
  callsOf(cmd: string): Record<string, unknown>[];
  remove(): void;
  // Delivers an event to the page's listeners of that name.
  emit(event: string, payload?: unknown): void;
  // How many listeners are subscribed to the event.
  listeners(event: string): number;
}

export function installFakeShell(initial: Record<string, Answer> = {}): FakeShell {
  const calls: Call[] = [];
  const answers = new Map<string, Answer>(Object.entries(initial));
  const invoke = async (cmd: string, args: Record<string, unknown> = {}) => {
    calls.push({ cmd, args });
    const a = answers.get(cmd);
    if (a === undefined) throw `Command ${cmd} not found`;
    if (typeof a === "function") return a(args);
    if ("fail" in a) throw a.fail;
    return a.ok;
  };
  const handlers = new Set<{ event: string; handler: (e: { event: string; payload: unknown }) => void }>();
  const listen = async (event: string, handler: (e: { event: string; payload: unknown }) => void) => {
    const entry = { event, handler };
    handlers.add(entry);
    return () => void handlers.delete(entry);
  };
  window.__SHELL__ = { core: { invoke }, event: { listen, emit: async () => {} } } as unknown as ShellBridge;
  return {
    calls,
    answers,
    answer: (cmd, a) => void answers.set(cmd, a),
    callsOf: (cmd) => calls.filter((c) => c.cmd === cmd).map((c) => c.args),
    remove: () => {
      delete window.__SHELL__;
    },
    emit: (event, payload) => {
      for (const h of [...handlers]) if (h.event === event) h.handler({ event, payload });
    },
    listeners: (event) => [...handlers].filter((h) => h.event === event).length,
  };
}

// A promise whose settling the test decides.
export function deferred<T = unknown>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}
