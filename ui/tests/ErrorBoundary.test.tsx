import { cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { ErrorBoundary } from "../src/root/ErrorBoundary";

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

function Thrower({ value }: { value: unknown }): never {
  throw value;
}

describe("ErrorBoundary", () => {
  it("renders its children unchanged while nothing fails", () => {
    render(
      <ErrorBoundary>
        <p>fine</p>
      </ErrorBoundary>,
    );
    expect(screen.getByText("fine")).toBeTruthy();
  });

  it.each([
    ["an error's message", new Error("render broke"), "render broke"],
    ["a value without message, as text", 42, "42"],
    ["a thrown string", "plain text", "plain text"],
    ["a thrown null", null, "null"],
  ])("shows the panel with %s", (_name, value, shown) => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const { container } = render(
      <ErrorBoundary>
        <Thrower value={value} />
      </ErrorBoundary>,
    );
    expect(screen.getByRole("heading", { level: 2 }).textContent).toBe("Korvanta failed to load");
    const pre = container.querySelector("pre");
    expect(pre?.textContent).toBe(shown);
    expect(pre?.style.whiteSpace).toBe("pre-wrap");
    expect(pre?.style.fontSize).toBe("12px");
  });
});
