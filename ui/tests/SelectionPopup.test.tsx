import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { COPIED_FEEDBACK_MS, ERROR_FEEDBACK_MS, SelectionPopup } from "../src/SelectionPopup";

type Invoke = (cmd: string, args?: Record<string, unknown>) => Promise<unknown>;

let invoke: ReturnType<typeof vi.fn<Invoke>>;
let listen: ReturnType<typeof vi.fn>;

function installShell(copy: () => Promise<unknown>) {
  invoke = vi.fn<Invoke>((cmd) => (cmd === "copy_selection_text" ? copy() : Promise.resolve(null)));
  listen = vi.fn(() => Promise.reject("Command plugin:event|listen not allowed by ACL"));
  (window as unknown as { __SHELL__: unknown }).__SHELL__ = {
    core: { invoke },
    event: { listen, emit: vi.fn() },
  };
}

const button = () => screen.getByRole("button");
const calls = () => invoke.mock.calls.map((c) => c[0]);
const settle = () => act(async () => {});

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, "warn").mockImplementation(() => {});
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
  delete (window as unknown as { __SHELL__?: unknown }).__SHELL__;
});

describe("SelectionPopup", () => {
  it("is an idle copy button, labelled for its state", () => {
    installShell(() => Promise.resolve("x"));
    render(<SelectionPopup />);
    expect(button().getAttribute("type")).toBe("button");
    expect(button().getAttribute("title")).toBe("Copy selection");
    expect(button().getAttribute("aria-label")).toBe("Copy selection");
    expect(button().className).toContain("bg-[#171717f2]");
  });

  it("copies, shows Copied for 550 ms, then goes idle and dismisses", async () => {
    installShell(() => Promise.resolve("hello"));
    render(<SelectionPopup />);
    fireEvent.click(button());
    await settle();
    expect(calls()).toEqual(["copy_selection_text"]);
    expect(button().getAttribute("title")).toBe("Copied");
    expect(button().className).toContain("bg-[#00bb7ff2]");
    await act(async () => vi.advanceTimersByTime(COPIED_FEEDBACK_MS - 1));
    expect(button().getAttribute("title")).toBe("Copied");
    await act(async () => vi.advanceTimersByTime(1));
    expect(button().getAttribute("title")).toBe("Copy selection");
    expect(calls()).toEqual(["copy_selection_text", "dismiss_selection_popup"]);
  });

  it("shows the error state for 900 ms when nothing was captured, then dismisses", async () => {
    installShell(() => Promise.reject("Nothing captured to copy"));
    render(<SelectionPopup />);
    fireEvent.click(button());
    await settle();
    expect(button().getAttribute("title")).toBe("Could not copy");
    expect(button().className).toContain("bg-[#fb2c36f2]");
    expect(screen.queryByText("Nothing captured to copy")).toBeNull();
    await act(async () => vi.advanceTimersByTime(ERROR_FEEDBACK_MS - 1));
    expect(button().getAttribute("title")).toBe("Could not copy");
    await act(async () => vi.advanceTimersByTime(1));
    expect(button().getAttribute("title")).toBe("Copy selection");
    expect(calls()).toEqual(["copy_selection_text", "dismiss_selection_popup"]);
  });

  it("ignores clicks while Copied or the error is shown", async () => {
    installShell(() => Promise.resolve("hello"));
    render(<SelectionPopup />);
    fireEvent.click(button());
    await settle();
    fireEvent.click(button());
    fireEvent.click(button());
    await settle();
    expect(calls()).toEqual(["copy_selection_text"]);
  });

  it("dismisses on Escape in any state, and on no other key", async () => {
    installShell(() => Promise.resolve("hello"));
    render(<SelectionPopup />);
    fireEvent.keyDown(window, { key: "Enter" });
    fireEvent.keyDown(window, { key: "Escape" });
    fireEvent.click(button());
    await settle();
    fireEvent.keyDown(window, { key: "Escape" });
    expect(calls()).toEqual(["dismiss_selection_popup", "copy_selection_text", "dismiss_selection_popup"]);
  });

  it("asks for selection-popup:show, survives the refusal and removes the key listener on unmount", async () => {
    installShell(() => Promise.resolve("hello"));
    const { unmount } = render(<SelectionPopup />);
    await settle();
    expect(listen).toHaveBeenCalledWith("selection-popup:show", expect.any(Function));
    expect(button().getAttribute("title")).toBe("Copy selection");
    unmount();
    fireEvent.keyDown(window, { key: "Escape" });
    expect(calls()).toEqual([]);
  });

  it("goes idle when the show event arrives where subscribing is allowed", async () => {
    let handler: (() => void) | undefined;
    installShell(() => Promise.resolve("hello"));
    listen.mockImplementation((_e: string, h: () => void) => {
      handler = h;
      return Promise.resolve(() => {});
    });
    render(<SelectionPopup />);
    await settle();
    fireEvent.click(button());
    await settle();
    expect(button().getAttribute("title")).toBe("Copied");
    act(() => handler?.());
    expect(button().getAttribute("title")).toBe("Copy selection");
  });

  it("ignores a failing dismissal", async () => {
    installShell(() => Promise.resolve("hello"));
    invoke.mockImplementation(() => Promise.reject("no"));
    render(<SelectionPopup />);
    fireEvent.keyDown(window, { key: "Escape" });
    await settle();
    expect(calls()).toEqual(["dismiss_selection_popup"]);
  });
});
