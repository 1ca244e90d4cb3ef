import { act, fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { AppShell } from "../src/layout/AppShell";
import { TOOLTIP_DELAY_MS, tooltipPlacement } from "../src/layout/Tooltips";
import { flush, usePageEnv } from "./support/env";
import { mountLanding } from "./support/landing";

vi.mock("../src/identity/identity", () => import("./support/fakeIdentity"));

usePageEnv();
(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const tip = () => screen.queryByRole("tooltip");

function mount() {
  render(
    <AppShell>
      <button type="button" data-tooltip="Filter by tag">
        <span>Tags</span>
      </button>
      <p>elsewhere</p>
    </AppShell>,
  );
  const control = screen.getByRole("button");
  return { control, inner: screen.getByText("Tags"), elsewhere: screen.getByText("elsewhere") };
}

async function shown(control: HTMLElement) {
  fireEvent.pointerOver(control);
  await flush(TOOLTIP_DELAY_MS);
  expect(tip()?.textContent).toBe("Filter by tag");
}

describe("tooltip placement", () => {
  const control = (left: number, top: number, width = 30, height = 30) => ({ left, top, width, height });
  it.each([
    { case: "under the control, centred", c: control(200, 10), tip: { width: 80, height: 24 }, box: { left: 175, top: 46 } },
    { case: "at the right edge: kept inside", c: control(430, 40), tip: { width: 80, height: 24 }, box: { left: 376, top: 76 } },
    { case: "at the left edge: kept inside", c: control(0, 40), tip: { width: 80, height: 24 }, box: { left: 4, top: 76 } },
    { case: "no room below: above", c: control(200, 520), tip: { width: 80, height: 24 }, box: { left: 175, top: 490 } },
    { case: "wider than the window: from the left edge", c: control(10, 10), tip: { width: 600, height: 24 }, box: { left: 4, top: 46 } },
  ])("$case", ({ c, tip: size, box }) => {
    expect(tooltipPlacement(c, size, 460, 560)).toEqual(box);
  });
});

describe("tooltips", () => {
  it("show after the delay, not before, and stay while the pointer moves inside the control", async () => {
    const { control, inner } = mount();
    fireEvent.pointerOver(control);
    await flush(TOOLTIP_DELAY_MS - 1);
    expect(tip()).toBeNull();
    await flush(1);
    expect(tip()?.textContent).toBe("Filter by tag");
    fireEvent.pointerOut(control, { relatedTarget: inner });
    fireEvent.pointerOver(inner);
    await flush(TOOLTIP_DELAY_MS);
    expect(tip()?.textContent).toBe("Filter by tag");
  });

  it.each([
    { case: "the pointer leaves for another element", leave: (c: HTMLElement, other: HTMLElement) => fireEvent.pointerOut(c, { relatedTarget: other }) },
    { case: "the pointer leaves the window", leave: (c: HTMLElement) => fireEvent.pointerOut(c, { relatedTarget: null }) },
    { case: "the window loses the focus", leave: () => fireEvent.blur(window) },
    {
      case: "the window is hidden",
      leave: () => {
        vi.spyOn(document, "visibilityState", "get").mockReturnValue("hidden");
        fireEvent(document, new Event("visibilitychange"));
      },
    },
    { case: "a press", leave: (c: HTMLElement) => fireEvent.pointerDown(c) },
    { case: "a key", leave: (c: HTMLElement) => fireEvent.keyDown(c, { key: "a" }) },
  ])("go when $case", async ({ leave }) => {
    const { control, elsewhere } = mount();
    await shown(control);
    act(() => {
      leave(control, elsewhere);
    });
    expect(tip()).toBeNull();
  });

  it("a tooltip still waiting for its delay never shows once the pointer left", async () => {
    const { control, elsewhere } = mount();
    fireEvent.pointerOver(control);
    await flush(TOOLTIP_DELAY_MS / 2);
    fireEvent.pointerOut(control, { relatedTarget: elsewhere });
    fireEvent.pointerOver(elsewhere);
    await flush(TOOLTIP_DELAY_MS * 2);
    expect(tip()).toBeNull();
  });

  it("the clip list's controls name page tooltips, none an engine tooltip the page cannot take away", async () => {
    mountLanding({ get_my_entries: { ok: [] } });
    await flush();
    expect(document.querySelectorAll("[title]")).toHaveLength(0);
    const named = Array.from(document.querySelectorAll<HTMLElement>("[data-tooltip]")).map((e) => e.dataset.tooltip);
    expect(named).toEqual(expect.arrayContaining(["Search clips", "Settings", "Logout", "Filter by tag", "Minimize to tray"]));
  });
});
