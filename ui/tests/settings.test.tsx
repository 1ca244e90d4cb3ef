import { fireEvent, render, screen, within } from "@testing-library/react";
import { MemoryRouter } from "react-router-dom";
import { describe, expect, it, vi } from "vitest";
import { Settings } from "../src/screens/Settings";
import { deferred, installFakeShell, type Answer } from "./support/fakeShell";
import { flush, page, usePageEnv } from "./support/env";

usePageEnv();
// Renders driven by fireEvent and flush() happen inside act.
(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const LOADS = ["get_current_purge_settings", "get_selection_popup_enabled", "get_secret_filter", "get_autostart"];

function mountSettings(answers: Record<string, Answer> = {}) {
  const shell = installFakeShell({
    get_current_purge_settings: { ok: { retain_tags: false, purge_cadence: "Every 24 hours", auto_purge_enabled: true } },
    get_selection_popup_enabled: { ok: true },
    get_secret_filter: { ok: false },
    get_autostart: { ok: false },
    get_organization_tags: { ok: [] },
    ...answers,
  });
  render(
    <MemoryRouter initialEntries={["/settings"]}>
      <Settings />
    </MemoryRouter>,
  );
  return shell;
}

const box = (name: string) => screen.getByRole("checkbox", { name: new RegExp(name) }) as HTMLInputElement;
const radio = (name: string) => screen.getByRole("radio", { name }) as HTMLInputElement;
const checkedRadio = () => screen.queryAllByRole("radio").find((r) => (r as HTMLInputElement).checked)?.getAttribute("value") ?? null;
const deleteAll = () => screen.getByRole("button", { name: /Delete all/ }) as HTMLButtonElement;
const LABELS = {
  copy: "Show a copy button",
  privacy: "Don’t save passwords",
  startup: "Launch Korvanta when I log in",
  retain: "Retain tagged clips",
};

describe("settings: opening the General tab", () => {
  it("starts exactly the four loads at once and shows their answers", async () => {
    const shell = mountSettings({
      get_current_purge_settings: { ok: { retain_tags: true, purge_cadence: "Every week" } },
      get_selection_popup_enabled: { ok: false },
      get_secret_filter: { ok: true },
      get_autostart: { ok: true },
    });
    // before any answer: the initial values
    expect([box(LABELS.copy).checked, box(LABELS.privacy).checked, box(LABELS.startup).checked, box(LABELS.retain).checked]).toEqual([true, false, false, false]);
    expect(checkedRadio()).toBe("Every 24 hours");
    expect(shell.calls.map((c) => c.cmd).sort()).toEqual([...LOADS].sort());
    await flush();
    expect([box(LABELS.copy).checked, box(LABELS.privacy).checked, box(LABELS.startup).checked, box(LABELS.retain).checked]).toEqual([false, true, true, true]);
    expect(checkedRadio()).toBe("Every week");
    expect(deleteAll().disabled).toBe(false);
  });

  it.each([
    { name: "empty cadence checks the default", reply: { retain_tags: true, purge_cadence: "" }, radio: "Every 24 hours", retain: true },
    { name: "missing cadence checks the default", reply: { retain_tags: false }, radio: "Every 24 hours", retain: false },
    { name: "unmatched cadence checks no radio", reply: { purge_cadence: "Every fortnight", retain_tags: true }, radio: null, retain: true },
    { name: "null retain_tags leaves the box as it was", reply: { retain_tags: null, purge_cadence: "Never" }, radio: "Never", retain: false },
  ])("purge settings answer: $name", async ({ reply, radio: expected, retain }) => {
    mountSettings({ get_current_purge_settings: { ok: reply } });
    await flush();
    expect(checkedRadio()).toBe(expected);
    expect(box(LABELS.retain).checked).toBe(retain);
  });

  it("failed loads keep the initial values and only log", async () => {
    mountSettings(Object.fromEntries(LOADS.map((c) => [c, { fail: "User not logged in" }])));
    await flush();
    expect(page.lines("error").sort()).toEqual(
      ["Failed to load settings:", "Failed to load selection popup setting:", "Failed to load secret filter:", "Failed to load autostart:"].sort(),
    );
    expect(box(LABELS.copy).checked).toBe(true);
    expect(checkedRadio()).toBe("Every 24 hours");
    expect(page.alert).not.toHaveBeenCalled();
  });

  it("a switch to Tags and back reloads; the chosen cadence survives the switch until reloaded", async () => {
    const shell = mountSettings({ update_purge_cadence: { ok: null }, update_auto_purge_settings: { ok: null } });
    await flush();
    fireEvent.click(screen.getByRole("tab", { name: "Tags" }));
    await flush();
    expect(screen.queryByRole("checkbox")).toBeNull();
    expect(screen.getByText("No tags created yet")).toBeTruthy();
    shell.calls.length = 0;
    fireEvent.click(screen.getByRole("tab", { name: "General" }));
    expect(shell.calls.map((c) => c.cmd).sort()).toEqual([...LOADS].sort());
  });

  it("shows the Linux texts and the shortcuts", () => {
    mountSettings();
    expect(screen.getByText(/don’t expose their text to the desktop, and the button stays hidden there\.$/)).toBeTruthy();
    expect(screen.getByText("Runs automatically in the background on startup — open it anytime with Super+Alt+V.")).toBeTruthy();
    const rows = screen.getAllByText(/^Super\+Alt\+[VC]$/).map((k) => [k.previousSibling?.textContent, k.textContent]);
    expect(rows).toEqual([
      ["Open / close Korvanta", "Super+Alt+V"],
      ["Fallback if Super+Alt+V is taken", "Super+Alt+C"],
    ]);
  });
});

describe("settings: checkboxes", () => {
  it.each([
    { label: LABELS.copy, cmd: "set_selection_popup_enabled", arg: "enabled", from: true, log: "Failed to update selection popup setting:", alert: "Failed to update setting: " },
    { label: LABELS.privacy, cmd: "update_secret_filter", arg: "filterSecrets", from: false, log: "Failed to update secret filter:", alert: "Failed to update setting: " },
    { label: LABELS.startup, cmd: "set_autostart", arg: "enabled", from: false, log: "Failed to update autostart:", alert: "Failed to update startup setting: " },
    { label: LABELS.retain, cmd: "update_retain_tags", arg: "retainTags", from: false, log: "Failed to update retain tags setting:", alert: "Failed to update retain tagged setting: " },
  ])("$cmd: success keeps the new state; failure logs, reverts and alerts", async ({ label, cmd, arg, from, log, alert }) => {
    const shell = mountSettings({ [cmd]: { ok: null } });
    await flush();
    fireEvent.click(box(label));
    expect(box(label).checked).toBe(!from);
    await flush();
    expect(shell.callsOf(cmd)).toEqual([{ [arg]: !from }]);
    expect(box(label).checked).toBe(!from);
    expect(page.alert).not.toHaveBeenCalled();

    shell.answer(cmd, { fail: "User not logged in" });
    fireEvent.click(box(label));
    expect(box(label).checked).toBe(from);
    await flush();
    expect(shell.callsOf(cmd)).toEqual([{ [arg]: !from }, { [arg]: from }]);
    expect(box(label).checked).toBe(!from);
    expect(page.logs.filter((l) => l.level === "error").map((l) => l.args)).toEqual([[log, "User not logged in"]]);
    expect(page.alert.mock.calls).toEqual([[`${alert}User not logged in`]]);
    expect(deleteAll().disabled).toBe(false);
  });

  it("two quick changes, the first failing: it restores the state shown before it", async () => {
    const first = deferred();
    const second = deferred();
    const replies = [first, second];
    const shell = mountSettings({ update_secret_filter: () => replies.shift()!.promise });
    await flush();
    fireEvent.click(box(LABELS.privacy)); // false -> true
    fireEvent.click(box(LABELS.privacy)); // true -> false
    expect(shell.callsOf("update_secret_filter")).toEqual([{ filterSecrets: true }, { filterSecrets: false }]);
    second.resolve(null);
    await flush();
    expect(box(LABELS.privacy).checked).toBe(false);
    first.reject("disk full");
    await flush();
    expect(box(LABELS.privacy).checked).toBe(false);
    expect(page.alert.mock.calls).toEqual([["Failed to update setting: disk full"]]);
  });
});

describe("settings: schedule", () => {
  it.each([
    { choice: "Never", auto: false },
    { choice: "Every week", auto: true },
    { choice: "Every month", auto: true },
  ])("$choice: cadence first, then auto purge ($auto); the radio moves after both; busy meanwhile", async ({ choice, auto }) => {
    const cadence = deferred();
    const autoPurge = deferred();
    const shell = mountSettings({ update_purge_cadence: () => cadence.promise, update_auto_purge_settings: () => autoPurge.promise });
    await flush();
    fireEvent.click(radio(choice));
    await flush();
    expect(shell.callsOf("update_purge_cadence")).toEqual([{ purgeCadence: choice }]);
    expect(shell.callsOf("update_auto_purge_settings")).toEqual([]);
    // busy: everything but Quick copy, the tabs and Back
    for (const l of [LABELS.privacy, LABELS.startup, LABELS.retain]) expect(box(l).disabled).toBe(true);
    expect(screen.getAllByRole("radio").every((r) => (r as HTMLInputElement).disabled)).toBe(true);
    expect(deleteAll().disabled).toBe(true);
    expect(screen.getByTestId("delete-spinner")).toBeTruthy();
    expect(box(LABELS.copy).disabled).toBe(false);
    expect(screen.getAllByRole("tab").some((t) => (t as HTMLButtonElement).disabled)).toBe(false);
    expect((screen.getByRole("button", { name: "Back" }) as HTMLButtonElement).disabled).toBe(false);
    cadence.resolve(null);
    await flush();
    expect(shell.callsOf("update_auto_purge_settings")).toEqual([{ autoPurgeUnpinned: auto, purgeCadence: choice }]);
    expect(checkedRadio()).toBe("Every 24 hours");
    autoPurge.resolve(null);
    await flush();
    expect(checkedRadio()).toBe(choice);
    expect(deleteAll().disabled).toBe(false);
  });

  it.each([
    { name: "the first call fails: no second call", cadence: { fail: "User not logged in" }, auto: { ok: null }, autoCalls: 0 },
    { name: "the second call fails", cadence: { ok: null }, auto: { fail: "User not logged in" }, autoCalls: 1 },
  ])("$name: log, alert, radio stays, busy cleared", async ({ cadence, auto, autoCalls }) => {
    const shell = mountSettings({ update_purge_cadence: cadence, update_auto_purge_settings: auto });
    await flush();
    fireEvent.click(radio("Every 3 days"));
    await flush();
    expect(shell.callsOf("update_auto_purge_settings")).toHaveLength(autoCalls);
    expect(page.lines("error")).toEqual(["Failed to update purge cadence:"]);
    expect(page.alert.mock.calls).toEqual([["Failed to update schedule: User not logged in"]]);
    expect(checkedRadio()).toBe("Every 24 hours");
    expect(radio("Every 3 days").disabled).toBe(false);
  });
});

describe("settings: Delete all", () => {
  it("declined: no command, the previous message stays", async () => {
    const shell = mountSettings({ purge_unpinned_entries: { ok: 2 } });
    await flush();
    vi.stubGlobal("confirm", vi.fn(() => true));
    fireEvent.click(deleteAll());
    await flush();
    expect(screen.getByText("Deleted 2 unpinned clips.")).toBeTruthy();
    const confirmBox = vi.fn(() => false);
    vi.stubGlobal("confirm", confirmBox);
    fireEvent.click(deleteAll());
    await flush();
    expect(confirmBox).toHaveBeenCalledWith("Delete all unpinned clips now? Pinned clips will be kept.");
    expect(shell.callsOf("purge_unpinned_entries")).toHaveLength(1);
    expect(screen.getByText("Deleted 2 unpinned clips.")).toBeTruthy();
  });

  it.each([
    { answer: 0, message: "No unpinned clips to delete." },
    { answer: 1, message: "Deleted 1 unpinned clip." },
    { answer: 2, message: "Deleted 2 unpinned clips." },
    { answer: "x", message: "No unpinned clips to delete." },
  ])("$answer deleted: settings reload before the message '$message'", async ({ answer, message }) => {
    const purge = deferred();
    const reload = deferred();
    const shell = mountSettings({ purge_unpinned_entries: () => purge.promise });
    vi.stubGlobal("confirm", vi.fn(() => true));
    await flush();
    shell.answer("get_current_purge_settings", () => reload.promise);
    fireEvent.click(deleteAll());
    await flush();
    expect(deleteAll().disabled).toBe(true);
    purge.resolve(answer);
    await flush();
    expect(shell.callsOf("get_current_purge_settings")).toHaveLength(2);
    expect(screen.queryByText(message)).toBeNull();
    reload.resolve({ retain_tags: true, purge_cadence: "Every month" });
    await flush();
    expect(screen.getByText(message)).toBeTruthy();
    expect(checkedRadio()).toBe("Every month");
    expect(deleteAll().disabled).toBe(false);
  });

  it("failing after a message: alert, the message line empties, no reload", async () => {
    const shell = mountSettings({ purge_unpinned_entries: { ok: 1 } });
    vi.stubGlobal("confirm", vi.fn(() => true));
    await flush();
    fireEvent.click(deleteAll());
    await flush();
    expect(screen.getByText("Deleted 1 unpinned clip.")).toBeTruthy();
    shell.answer("purge_unpinned_entries", { fail: "User not logged in" });
    fireEvent.click(deleteAll());
    await flush();
    expect(screen.queryByText(/unpinned clip/)).toBeNull();
    expect(shell.callsOf("get_current_purge_settings")).toHaveLength(2);
    expect(page.lines("error")).toEqual(["Failed to purge entries:"]);
    expect(page.alert.mock.calls).toEqual([["Failed to delete unpinned items: User not logged in"]]);
  });
});

describe("settings: Tags panel", () => {
  const tag = (id: number, name: string, color = "#3b82f6") => ({ id, name, color });
  async function openTags(answers: Record<string, Answer>) {
    const shell = mountSettings(answers);
    fireEvent.click(screen.getByRole("tab", { name: "Tags" }));
    await flush();
    return shell;
  }
  const rows = () => Array.from(document.querySelectorAll("[data-tag-row]")).map((r) => r.querySelector("p")!.textContent);
  const field = () => screen.getByPlaceholderText("Enter tag name") as HTMLInputElement;
  const addButton = () => screen.getByRole("button", { name: /Add Tag/ }) as HTMLButtonElement;
  const toast = () => screen.queryByRole("status");

  it("loads the rows and the counter; a refresh keeps them on screen while it runs", async () => {
    const shell = await openTags({ get_organization_tags: { ok: [tag(1, "alpha"), tag(2, "beta", "#ff0000")] } });
    expect(rows()).toEqual(["alpha", "beta"]);
    expect(screen.getByText("Showing 2 tags")).toBeTruthy();
    expect(screen.getByText("Existing Tags (2)")).toBeTruthy();
    expect(screen.getByText("#ff0000")).toBeTruthy();
    const refresh = deferred();
    shell.answer("get_organization_tags", () => refresh.promise);
    fireEvent.click(screen.getByRole("button", { name: "Refresh tags" }));
    await flush();
    expect(rows()).toEqual(["alpha", "beta"]);
    expect(screen.queryByText("Loading tags...")).toBeNull();
    expect((screen.getByRole("button", { name: "Refresh tags" }) as HTMLButtonElement).disabled).toBe(true);
    expect(field().disabled).toBe(true);
    expect(screen.getAllByRole("button", { name: "Delete tag" }).every((b) => (b as HTMLButtonElement).disabled)).toBe(true);
    refresh.resolve([tag(2, "beta")]);
    await flush();
    expect(rows()).toEqual(["beta"]);
    expect(screen.getByText("Showing 1 tag")).toBeTruthy();
  });

  it("an empty list shows 'Loading tags...' while loading, then the empty box; a bare failure shows no error box", async () => {
    const load = deferred();
    await openTags({ get_organization_tags: () => load.promise });
    expect(screen.getByText("Loading tags...")).toBeTruthy();
    load.reject("User not logged in");
    await flush();
    expect(screen.getByText("No tags created yet")).toBeTruthy();
    expect(screen.queryByText("Click × to delete")).toBeNull();
    expect(screen.queryByRole("alert")).toBeNull();
    expect(page.lines("error")).toContain("Error fetching tags:");
  });

  it("a failure that carries a message shows the error box", async () => {
    await openTags({ get_organization_tags: { fail: new Error("bridge gone") } });
    expect(screen.getByRole("alert").textContent).toBe("Error: bridge gone");
  });

  it("create: blank name disabled, ok appends with #3b82f6, refused keeps the text", async () => {
    const shell = await openTags({
      get_organization_tags: { ok: [tag(1, "zeta")] },
      create_tag: (a) => tag(9, String(a.name), String(a.color)),
    });
    fireEvent.change(field(), { target: { value: "   " } });
    expect(addButton().disabled).toBe(true);
    fireEvent.keyDown(field(), { key: "Enter" });
    await flush();
    expect(shell.callsOf("create_tag")).toEqual([]);

    fireEvent.change(field(), { target: { value: "  alpha " } });
    fireEvent.click(addButton());
    await flush();
    expect(shell.callsOf("create_tag")).toEqual([{ name: "alpha", color: "#3b82f6" }]);
    expect(rows()).toEqual(["zeta", "alpha"]);
    expect(field().value).toBe("");
    expect(toast()?.textContent).toContain("Tag created successfully!");
    expect(toast()?.getAttribute("data-toast-type")).toBe("success");

    shell.answer("create_tag", { fail: "Tag 'Alpha' already exists in this organization" });
    fireEvent.change(field(), { target: { value: "Alpha" } });
    fireEvent.keyDown(field(), { key: "Enter" });
    await flush();
    expect(field().value).toBe("Alpha");
    expect(toast()?.textContent).toContain("Failed to create tag");
    expect(toast()?.getAttribute("data-toast-type")).toBe("error");
    expect(page.lines("error")).toEqual(["Error creating tag:", "Failed to create tag:"]);
    expect(screen.queryByRole("alert")).toBeNull();
    expect(field().maxLength).toBe(50);
  });

  it.each([
    { name: "true removes the row with a toast", reply: { ok: true }, rows: ["beta"], toast: "Tag deleted successfully!" },
    { name: "false changes nothing", reply: { ok: false }, rows: ["alpha", "beta"], toast: null },
    { name: "failing keeps the row", reply: { fail: "Tag not found" }, rows: ["alpha", "beta"], toast: "Failed to delete tag" },
  ])("delete: $name", async ({ reply, rows: expected, toast: text }) => {
    const shell = await openTags({ get_organization_tags: { ok: [tag(1, "alpha"), tag(2, "beta")] }, delete_tag: reply });
    fireEvent.click(within(document.querySelector("[data-tag-row]") as HTMLElement).getByRole("button", { name: "Delete tag" }));
    await flush();
    expect(shell.callsOf("delete_tag")).toEqual([{ tagId: 1 }]);
    expect(rows()).toEqual(expected);
    expect(toast()?.textContent?.includes(text ?? "") ?? null).toBe(text === null ? null : true);
  });

  it("deleting the last tag brings back the empty box", async () => {
    await openTags({ get_organization_tags: { ok: [tag(1, "only")] }, delete_tag: { ok: true } });
    fireEvent.click(screen.getByRole("button", { name: "Delete tag" }));
    await flush();
    expect(screen.getByText("No tags created yet")).toBeTruthy();
    expect(screen.queryByText(/Showing/)).toBeNull();
    expect(screen.getByText("Existing Tags").textContent).toBe("Existing Tags ");
  });
});
