import { describe, expect, it } from "vitest";
import { readWindowLabel, rootKindFor } from "../src/root/windowLabel";

function fakeWindow(internals: unknown): Window {
  return { __SHELL_INTERNALS__: internals } as unknown as Window;
}

describe("readWindowLabel", () => {
  it.each([
    ["main", { metadata: { currentWindow: { label: "main" } } }, "main"],
    ["popup", { metadata: { currentWindow: { label: "selection_popup" } } }, "selection_popup"],
    ["no internals (outside the shell)", undefined, null],
    ["internals without metadata", {}, null],
    ["label that is not text", { metadata: { currentWindow: { label: 7 } } }, null],
  ])("%s", (_name, internals, expected) => {
    expect(readWindowLabel(fakeWindow(internals))).toBe(expected);
  });

  it("swallows a throwing lookup", () => {
    const win = {} as Window;
    Object.defineProperty(win, "__SHELL_INTERNALS__", {
      get() {
        throw new Error("boom");
      },
    });
    expect(readWindowLabel(win)).toBeNull();
  });
});

describe("rootKindFor", () => {
  it.each([
    ["selection_popup", "popup"],
    ["main", "app"],
    ["tags_window", "app"],
    ["Selection_popup", "app"],
    ["", "app"],
    [null, "app"],
  ] as const)("%s shows %s", (label, kind) => {
    expect(rootKindFor(label)).toBe(kind);
  });
});
