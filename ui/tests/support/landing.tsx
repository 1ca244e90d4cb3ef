// Mounts the clip list screen on a fake shell, with the routes it leaves to.
import { fireEvent, render, screen, within } from "@testing-library/react";
import { MemoryRouter, Route, Routes } from "react-router-dom";
import type { ClipboardEntry } from "../../src/hooks/useClipboardDB";
import Landing from "../../src/screens/Landing";
import { installFakeShell, type Answer } from "./fakeShell";
import { flush } from "./env";

let nextId = 1;
export const entry = (over: Partial<ClipboardEntry> = {}): ClipboardEntry => ({
  id: nextId++,
  content: "hello",
  content_type: "text",
  source_app: "app",
  source_window: "win",
  timestamp: new Date().toISOString(),
  tags: null,
  is_pinned: false,
  ...over,
});

// The texts of the shown cards, top to bottom (an image card has none).
export const cardTexts = () => Array.from(document.querySelectorAll("[data-clip-id] p")).map((p) => p.textContent);

// The clip list screen with the routes it leaves to.
export function LandingRoutes() {
  return (
    <MemoryRouter initialEntries={["/home"]}>
      <Routes>
        <Route path="/home" element={<Landing />} />
        <Route path="/login" element={<p>LOGIN</p>} />
        <Route path="/settings" element={<p>SETTINGS</p>} />
      </Routes>
    </MemoryRouter>
  );
}

export function mountLanding(answers: Record<string, Answer>) {
  const shell = installFakeShell({ get_organization_tags: { ok: [] }, ...answers });
  render(<LandingRoutes />);
  return shell;
}

export async function openMenu(text: string) {
  const card = screen.getByText(text).closest("[data-clip-id]") as HTMLElement;
  fireEvent.click(within(card).getByRole("button", { name: "Clip menu" }));
  await flush();
  return screen.getByRole("menu");
}
