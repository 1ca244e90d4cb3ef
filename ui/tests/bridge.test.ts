import { afterEach, describe, expect, it } from "vitest";
import { invoke, isInShell } from "../src/shell/bridge";

afterEach(() => {
  delete (window as { __SHELL__?: unknown }).__SHELL__;
});

describe("bridge", () => {
  it("is outside the shell without the host's bridge object", async () => {
    expect(isInShell()).toBe(false);
    await expect(invoke("get_my_entries", { limit: 10 })).rejects.toBe("Not running inside the Korvanta shell");
  });

  it("hands calls to the host's bridge and passes its answers through", async () => {
    const calls: Array<[string, unknown]> = [];
    window.__SHELL__ = {
      core: {
        invoke: (cmd: string, args?: unknown) => {
          calls.push([cmd, args]);
          return cmd === "nope" ? Promise.reject("Command nope not found") : Promise.resolve(42);
        },
      },
    } as unknown as Window["__SHELL__"];
    expect(isInShell()).toBe(true);
    await expect(invoke("get_secret_filter")).resolves.toBe(42);
    await expect(invoke("nope", { a: 1 })).rejects.toBe("Command nope not found");
    expect(calls).toEqual([
      ["get_secret_filter", {}],
      ["nope", { a: 1 }],
    ]);
  });
});
