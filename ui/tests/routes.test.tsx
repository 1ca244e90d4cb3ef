import { render, screen } from "@testing-library/react";
import { act } from "react";
import { HashRouter, MemoryRouter, useNavigate } from "react-router-dom";
import { describe, expect, it, vi } from "vitest";
import { AppRoutes, ROUTE_OVERLAY_MS } from "../src/AppRoutes";
import { BrandSpinner, LoadingOverlay } from "../src/layout/overlays";
import { installFakeShell } from "./support/fakeShell";
import { flush, usePageEnv } from "./support/env";

vi.mock("../src/identity/identity", () => import("./support/fakeIdentity"));

usePageEnv();

function show(path: string, user: unknown, firebaseUserPresent = false) {
  window.location.hash = `#${path}`;
  return render(
    <HashRouter>
      <AppRoutes user={user} firebaseUserPresent={firebaseUserPresent} />
    </HashRouter>,
  );
}

const SIGNED_IN = { uid: "u" };

describe("routes by sign-in state", () => {
  it.each([
    { path: "/", user: SIGNED_IN, present: true, lands: "/home" },
    { path: "/", user: null, present: false, lands: "/login" },
    { path: "/login", user: SIGNED_IN, present: true, lands: "/home" },
    { path: "/signup", user: SIGNED_IN, present: true, lands: "/home" },
    { path: "/signup", user: null, present: false, lands: "/signup" },
    { path: "/home", user: null, present: false, lands: "/login" },
    { path: "/home", user: null, present: true, lands: "/home" },
    { path: "/settings", user: SIGNED_IN, present: true, lands: "/settings" },
    { path: "/settings", user: null, present: false, lands: "/login" },
    { path: "/elsewhere", user: null, present: false, lands: "/elsewhere" },
  ])("$path with user=$user.uid present=$present lands on $lands", async ({ path, user, present, lands }) => {
    installFakeShell({ get_my_entries: { ok: [] }, get_organization_tags: { ok: [] } });
    await import("../src/screens/Landing");
    show(path, user, present);
    await flush();
    expect(window.location.hash).toBe(`#${lands}`);
    const marks: Record<string, () => unknown> = {
      "/login": () => screen.getByText("Welcome back"),
      "/signup": () => screen.getByText("Create your account"),
      "/settings": () => screen.getByText("Korvanta Settings"),
      "/home": () => (user ? screen.getByRole("tablist") : screen.getByText("Signing you in...")),
      "/elsewhere": () => expect(document.querySelector("form, [role=tablist]")).toBeNull(),
    };
    expect(marks[lands]()).toBeTruthy();
  });
});

describe("path-change overlay", () => {
  it("skips the first render and shows for 400 ms after each change, restarting on a second change", async () => {
    let go: (path: string) => void = () => {};
    function Nav() {
      const navigate = useNavigate();
      go = (path) => navigate(path);
      return null;
    }
    render(
      <MemoryRouter initialEntries={["/login"]}>
        <Nav />
        <AppRoutes user={null} firebaseUserPresent={false} />
      </MemoryRouter>,
    );
    await flush();
    expect(screen.queryByText("Loading...")).toBeNull();
    act(() => go("/signup"));
    await flush();
    expect(screen.getByText("Loading...")).toBeTruthy();
    await flush(300);
    act(() => go("/login"));
    await flush(300);
    expect(screen.getByText("Loading...")).toBeTruthy(); // 600 ms after the first change
    await flush(ROUTE_OVERLAY_MS - 300);
    expect(screen.queryByText("Loading...")).toBeNull();
  });

  it("a redirect counts as a change; unmounting cancels the running timer", async () => {
    const { unmount } = show("/", null);
    await flush();
    expect(window.location.hash).toBe("#/login");
    expect(screen.getByText("Loading...")).toBeTruthy();
    unmount();
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe("spinner and overlays", () => {
  it.each([
    { size: 64, side: "36px", glyph: "18px" },
    { size: 72, side: "40px", glyph: "20px" },
  ])("tile of a $size px spinner is $side with a $glyph glyph", ({ size, side, glyph }) => {
    render(<BrandSpinner size={size} message="" />);
    const tile = screen.getByTestId("brand-tile");
    expect(tile.style.width).toBe(side);
    expect(tile.style.fontSize).toBe(glyph);
    expect(screen.queryByRole("paragraph")).toBeNull();
    expect(document.querySelector("p")).toBeNull();
  });

  it.each([
    ["auth", "absolute"],
    ["app", "fixed"],
  ] as const)("the %s overlay is %s and busy", (variant, position) => {
    render(<LoadingOverlay variant={variant} />);
    const layer = document.querySelector("[aria-busy=true]")!;
    expect(layer.className).toContain(position);
    expect(layer.getAttribute("aria-live")).toBe("polite");
  });
});
