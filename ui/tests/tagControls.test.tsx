import { fireEvent, screen, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import type { Tag } from "../src/hooks/useTags";
import { filterButtonStyle } from "../src/screens/clips/TagFilter";
import { ASSIGN_DIALOG_HEIGHT, assignDialogPoint, assignRows, randomTagColor } from "../src/screens/clips/TagDialogs";
import { deferred } from "./support/fakeShell";
import { flush, page, usePageEnv } from "./support/env";
import { entry, mountLanding, openMenu } from "./support/landing";

vi.mock("../src/identity/identity", () => import("./support/fakeIdentity"));

usePageEnv();
(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const tag = (id: number, name: string, color = "#22c55e"): Tag => ({ id, name, color });
const WORK = tag(1, "work", "#ff8800");
const HOME = tag(2, "home", "#0000ff");

const filterButton = () => screen.getByRole("button", { name: "Filter by tag" });
const cardTexts = () => Array.from(document.querySelectorAll("[data-clip-id] p")).map((p) => p.textContent);
const chipsOf = (text: string) =>
  Array.from((screen.getByText(text).closest("[data-clip-id]") as HTMLElement).querySelectorAll("[data-tag-chip]")).map((c) => [
    c.textContent,
    (c as HTMLElement).style.color,
  ]);

function mountWithTags(tags: Tag[] = [WORK, HOME], extra: Parameters<typeof mountLanding>[0] = {}) {
  return mountLanding({
    get_organization_tags: { ok: tags },
    get_my_entries: {
      ok: [entry({ id: 1, content: "tagged", tags: '["work"]' }), entry({ id: 2, content: "plain" })],
    },
    ...extra,
  });
}

async function chooseFilter(name: string) {
  fireEvent.click(filterButton());
  await flush();
  fireEvent.click(within(screen.getByRole("listbox")).getByRole("option", { name: new RegExp(name) }));
  await flush();
}

async function openAssign(text: string) {
  fireEvent.click(within(await openMenu(text)).getByRole("menuitem", { name: "Tags" }));
  await flush();
  return screen.getByRole("dialog", { name: "Assign Tags" });
}

async function openManage() {
  fireEvent.click(filterButton());
  await flush();
  fireEvent.click(screen.getByRole("button", { name: "Manage tags" }));
  await flush();
  return screen.getByRole("dialog", { name: "Manage Tags" });
}

describe("tag helpers", () => {
  it.each([
    { filter: "all", style: undefined },
    { filter: "work", style: { backgroundColor: "#ff8800" } },
    { filter: "gone", style: { backgroundColor: "#3b82f6" } },
    { filter: "bad", style: { backgroundColor: "#3b82f6" } },
  ])("filter button colour for '$filter'", ({ filter, style }) => {
    expect(filterButtonStyle([WORK, tag(3, "bad", "red;background:url(x)")], filter)).toEqual(style);
  });

  const card = (left: number, top: number, width = 436, height = 96) => ({ left, top, width, height });
  it.each([
    { case: "no card: centred", w: 460, h: 640, card: undefined, point: { x: 142, y: 220 } },
    { case: "no card, small window", w: 150, h: 180, card: undefined, point: { x: 10, y: 10 } },
    { case: "over a card in the middle", w: 460, h: 640, card: card(12, 300), point: { x: 142, y: 300 } },
    { case: "the lowest card: raised to stay inside", w: 460, h: 560, card: card(12, 470), point: { x: 142, y: 350 } },
    { case: "a card above the top: lowered", w: 460, h: 560, card: card(12, -40), point: { x: 142, y: 10 } },
    { case: "a narrow window", w: 180, h: 560, card: card(0, 100, 180), point: { x: 10, y: 100 } },
  ])("Assign Tags point: $case", ({ w, h, card: c, point }) => {
    const p = assignDialogPoint(w, h, c);
    expect(p).toEqual(point);
    if (c) {
      // over the card: the dialog's box and the card's box overlap
      expect(p.y).toBeLessThan(c.top + c.height);
      expect(p.y + ASSIGN_DIALOG_HEIGHT).toBeGreaterThan(c.top);
    }
  });

  it.each([
    { case: "no clip tags", tags: [WORK, HOME], clip: [], rows: [["work", false, true], ["home", false, true]] },
    { case: "one known", tags: [WORK, HOME], clip: ["home"], rows: [["work", false, true], ["home", true, true]] },
    {
      case: "names no tag has, once each, in the clip's order, ticked",
      tags: [WORK],
      clip: ["zeta", "work", "alpha", "zeta"],
      rows: [["work", true, true], ["zeta", true, false], ["alpha", true, false]],
    },
    { case: "no tags at all", tags: [], clip: ["gone"], rows: [["gone", true, false]] },
  ])("assign rows: $case", ({ tags, clip, rows }) => {
    expect(assignRows(tags, clip).map((r) => [r.name, r.checked, r.tag !== undefined])).toEqual(rows);
  });

  it.each([
    { random: 0, color: "#000000" },
    { random: 1 - Number.EPSILON / 2, color: "#fffffe" },
    { random: 0.5, color: "#7fffff" },
  ])("random colour at $random is $color", ({ random, color }) => {
    expect(randomTagColor(() => random)).toBe(color);
  });
});

describe("tag filter", () => {
  it("filters the list, labels and colours the button, shows the chip; the chip clears it", async () => {
    mountWithTags();
    await flush();
    expect(filterButton().textContent).toBe("Tags");
    await chooseFilter("work");
    expect(cardTexts()).toEqual(["tagged"]);
    expect(filterButton().textContent).toBe("work");
    expect(filterButton().style.backgroundColor).toBe("rgb(255, 136, 0)");
    expect(screen.queryByRole("listbox")).toBeNull();
    const chip = document.querySelector<HTMLElement>('[data-tooltip="Clear tag filter"]')!;
    expect(chip.textContent).toBe("Tag: work");
    fireEvent.click(chip);
    await flush();
    expect(cardTexts()).toEqual(["tagged", "plain"]);
    expect(document.querySelector('[data-tooltip="Clear tag filter"]')).toBeNull();
    expect(filterButton().style.backgroundColor).toBe("");
  });

  it("an invalid tag colour: the button shows the default, the dot the unknown grey; names only as text", async () => {
    mountWithTags([tag(5, "<b>x</b>", "url(javascript:1)")], {
      get_my_entries: { ok: [entry({ content: "c", tags: '["<b>x</b>"]' })] },
    });
    await flush();
    await chooseFilter("<b>x</b>");
    expect(filterButton().style.backgroundColor).toBe("rgb(59, 130, 246)");
    expect(document.querySelector("b")).toBeNull();
    fireEvent.click(filterButton());
    await flush();
    const dot = document.querySelector("[data-tag-dot]") as HTMLElement;
    expect(dot.style.backgroundColor).toBe("rgb(148, 163, 184)");
  });

  it("list states: 'Loading…' while the tags load, then 'No tags yet'; 'All tags' is marked while no filter is set", async () => {
    const tags = deferred<Tag[]>();
    mountLanding({ get_my_entries: { ok: [] }, get_organization_tags: () => tags.promise });
    await flush();
    fireEvent.click(filterButton());
    await flush();
    expect(screen.getByText("Loading…")).toBeTruthy();
    tags.resolve([]);
    await flush();
    expect(screen.getByText("No tags yet")).toBeTruthy();
    expect(screen.getByRole("option", { name: "All tags" }).getAttribute("aria-selected")).toBe("true");
  });

  it("Escape and a press outside close the list; a press on the button area does not", async () => {
    mountWithTags();
    await flush();
    fireEvent.click(filterButton());
    await flush();
    fireEvent.mouseDown(screen.getByRole("listbox"));
    expect(screen.getByRole("listbox")).toBeTruthy();
    fireEvent.keyDown(window, { key: "Escape" });
    await flush();
    expect(screen.queryByRole("listbox")).toBeNull();
    fireEvent.click(filterButton());
    await flush();
    fireEvent.mouseDown(document.body);
    await flush();
    expect(screen.queryByRole("listbox")).toBeNull();
  });
});

describe("Assign Tags", () => {
  it.each([
    { w: 460, h: 640, cardTop: 300, left: "142px", top: "300px" },
    { w: 460, h: 560, cardTop: 470, left: "142px", top: "350px" },
    { w: 120, h: 150, cardTop: 40, left: "10px", top: "10px" },
  ])("opens over its card at ($left, $top) for a $w × $h window; the menu stays open", async ({ w, h, cardTop, left, top }) => {
    vi.stubGlobal("innerWidth", w);
    vi.stubGlobal("innerHeight", h);
    mountWithTags();
    await flush();
    const card = screen.getByText("tagged").closest("[data-clip-id]") as HTMLElement;
    card.getBoundingClientRect = () => ({ left: 12, top: cardTop, width: 436, height: 96 }) as DOMRect;
    const dialog = await openAssign("tagged");
    expect([dialog.style.left, dialog.style.top, dialog.style.transform]).toEqual([left, top, ""]);
    expect(screen.getByRole("menu")).toBeTruthy();
    const boxes = within(dialog).getAllByRole("checkbox") as HTMLInputElement[];
    expect(boxes.map((b) => b.checked)).toEqual([true, false]);
  });

  it("a name left on the clip by a deleted tag shows ticked; unticking removes it", async () => {
    const shell = mountWithTags([WORK, HOME], {
      get_my_entries: { ok: [entry({ id: 1, content: "tagged", tags: '["work","gone"]' })] },
      remove_tag_from_entry: () => entry({ id: 1, content: "tagged", tags: '["work"]' }),
    });
    await flush();
    const dialog = await openAssign("tagged");
    const boxes = within(dialog).getAllByRole("checkbox") as HTMLInputElement[];
    expect(boxes.map((b) => [b.closest("label")?.textContent, b.checked])).toEqual([
      ["work", true],
      ["home", false],
      ["gone", true],
    ]);
    fireEvent.click(within(dialog).getByRole("checkbox", { name: "gone" }));
    await flush();
    expect(shell.callsOf("remove_tag_from_entry")).toEqual([{ clipboardEntryId: 1, tagName: "gone" }]);
    expect(shell.callsOf("assign_tag_to_entry")).toEqual([]);
    expect(within(dialog).queryByRole("checkbox", { name: "gone" })).toBeNull();
    expect(chipsOf("tagged").map((c) => c[0])).toEqual(["work"]);
  });

  it("assign and remove: calls, console lines, the chips and boxes follow the reply", async () => {
    const shell = mountWithTags([WORK, HOME], {
      assign_tag_to_entry: () => entry({ id: 1, content: "tagged", tags: '["work","home"]' }),
      remove_tag_from_entry: () => entry({ id: 1, content: "tagged", tags: '["home"]' }),
    });
    await flush();
    const dialog = await openAssign("tagged");
    fireEvent.click(within(dialog).getByRole("checkbox", { name: "home" }));
    // not checked before the reply
    expect((within(dialog).getByRole("checkbox", { name: "home" }) as HTMLInputElement).checked).toBe(false);
    await flush();
    expect(shell.callsOf("assign_tag_to_entry")).toEqual([{ clipboardEntryId: 1, tagName: "home" }]);
    expect(page.logs[page.logs.length - 1]?.args).toEqual(["🔄 Checkbox changed:", { checked: true, tagName: "home", itemId: 1 }]);
    expect(chipsOf("tagged").map((c) => c[0])).toEqual(["work", "home"]);
    expect((within(dialog).getByRole("checkbox", { name: "home" }) as HTMLInputElement).checked).toBe(true);

    fireEvent.click(within(dialog).getByRole("checkbox", { name: "work" }));
    await flush();
    expect(shell.callsOf("remove_tag_from_entry")).toEqual([{ clipboardEntryId: 1, tagName: "work" }]);
    const logs = page.logs.filter((l) => l.level === "log").map((l) => l.args);
    expect(logs.slice(-3).map((a) => a.slice(0, 4))).toEqual([
      ["🔄 Checkbox changed:", { checked: false, tagName: "work", itemId: 1 }],
      ["🔴 REMOVING tag:", "work", "from item:", 1],
      ["✅ Remove response:", expect.objectContaining({ tags: '["home"]' })],
    ]);
    expect(chipsOf("tagged").map((c) => c[0])).toEqual(["home"]);
    expect(screen.getByRole("dialog", { name: "Assign Tags" })).toBeTruthy();
  });

  it("failures: assign alerts, remove only logs", async () => {
    mountWithTags([WORK, HOME], {
      assign_tag_to_entry: { fail: "Clipboard entry not found" },
      remove_tag_from_entry: { fail: "Database error: gone" },
    });
    await flush();
    const dialog = await openAssign("tagged");
    fireEvent.click(within(dialog).getByRole("checkbox", { name: "home" }));
    await flush();
    fireEvent.click(within(dialog).getByRole("checkbox", { name: "work" }));
    await flush();
    expect(page.lines("error")).toEqual(["Failed to assign tag:", "❌ Failed to remove tag:"]);
    expect(page.alert.mock.calls).toEqual([["Failed to assign tag: Clipboard entry not found"]]);
    expect(chipsOf("tagged").map((c) => c[0])).toEqual(["work"]);
  });

  it("Escape closes it; a press outside closes it (and the menu); a press inside keeps it", async () => {
    mountWithTags();
    await flush();
    let dialog = await openAssign("tagged");
    fireEvent.mouseDown(dialog);
    await flush();
    expect(screen.getByRole("dialog", { name: "Assign Tags" })).toBeTruthy();
    fireEvent.keyDown(window, { key: "Escape" });
    await flush();
    expect(screen.queryByRole("dialog")).toBeNull();
    dialog = await openAssign("tagged");
    fireEvent.mouseDown(document.body);
    await flush();
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(screen.queryByRole("menu")).toBeNull();
  });

  it("'Create New Tag' closes it and opens Manage Tags", async () => {
    mountWithTags();
    await flush();
    const dialog = await openAssign("tagged");
    fireEvent.click(within(dialog).getByRole("button", { name: "Create New Tag" }));
    await flush();
    expect(screen.queryByRole("dialog", { name: "Assign Tags" })).toBeNull();
    expect(screen.getByRole("dialog", { name: "Manage Tags" })).toBeTruthy();
  });
});

describe("Manage Tags", () => {
  it("creates with a random colour, appends and closes; a refusal alerts and keeps the text", async () => {
    vi.spyOn(Math, "random").mockReturnValue(0);
    const shell = mountWithTags([WORK], { create_tag: (a) => tag(7, String(a.name), String(a.color)) });
    await flush();
    let dialog = await openManage();
    const field = within(dialog).getByPlaceholderText("Enter tag name") as HTMLInputElement;
    expect((within(dialog).getByRole("button", { name: "Add" }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(field, { target: { value: "  " } });
    fireEvent.keyDown(field, { key: "Enter" });
    await flush();
    expect(shell.callsOf("create_tag")).toEqual([]);
    fireEvent.change(field, { target: { value: " alpha " } });
    fireEvent.click(within(dialog).getByRole("button", { name: "Add" }));
    await flush();
    expect(shell.callsOf("create_tag")).toEqual([{ name: "alpha", color: "#000000" }]);
    expect(screen.queryByRole("dialog")).toBeNull();
    fireEvent.click(filterButton());
    await flush();
    expect(within(screen.getByRole("listbox")).getAllByRole("option").map((o) => o.textContent)).toEqual(["All tags", "work", "alpha"]);

    fireEvent.keyDown(window, { key: "Escape" });
    shell.answer("create_tag", { fail: "Tag 'Work' already exists in this organization" });
    dialog = await openManage();
    const again = within(dialog).getByPlaceholderText("Enter tag name") as HTMLInputElement;
    expect(again.value).toBe("");
    fireEvent.change(again, { target: { value: "Work" } });
    fireEvent.keyDown(again, { key: "Enter" });
    await flush();
    expect(page.alert.mock.calls).toEqual([["Failed to create tag: Tag 'Work' already exists in this organization"]]);
    expect(page.lines("error")).toEqual(["Error creating tag:", "Failed to create tag:"]);
    expect(again.value).toBe("Work");
    expect(screen.getByRole("dialog", { name: "Manage Tags" })).toBeTruthy();
    // a bare-text refusal leaves the error line hidden
    expect(document.querySelector("p.text-red-500")).toBeNull();
  });

  it("while a tag operation runs, Add reads '...' and is disabled, but Enter still creates", async () => {
    const first = deferred<Tag>();
    const shell = mountWithTags([WORK], { create_tag: () => first.promise });
    await flush();
    const dialog = await openManage();
    const field = within(dialog).getByPlaceholderText("Enter tag name");
    fireEvent.change(field, { target: { value: "one" } });
    fireEvent.keyDown(field, { key: "Enter" });
    await flush();
    const add = within(dialog).getByRole("button", { name: "..." }) as HTMLButtonElement;
    expect(add.disabled).toBe(true);
    expect((within(dialog).getByRole("button", { name: "Close" }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.keyDown(field, { key: "Enter" });
    await flush();
    expect(shell.callsOf("create_tag")).toHaveLength(2);
    first.resolve(tag(8, "one"));
    await flush();
  });

  it.each([
    { name: "deleting the filtered tag resets the filter; the clip's chip stays in the unknown grey", reply: { ok: true }, filter: "Tags", chips: [["work", "rgb(148, 163, 184)"]], rows: ["home"] },
    { name: "false changes nothing", reply: { ok: false }, filter: "work", chips: [["work", "rgb(255, 136, 0)"]], rows: ["work", "home"] },
  ])("$name", async ({ reply, filter, chips, rows }) => {
    const shell = mountWithTags([WORK, HOME], { delete_tag: reply });
    await flush();
    await chooseFilter("work");
    const dialog = await openManage();
    fireEvent.click(within(dialog).getByRole("button", { name: "Delete tag work" }));
    await flush();
    expect(shell.callsOf("delete_tag")).toEqual([{ tagId: 1 }]);
    expect(filterButton().textContent).toBe(filter);
    expect(chipsOf("tagged")).toEqual(chips);
    expect(Array.from(document.querySelectorAll("[data-manage-tag]")).map((r) => r.textContent)).toEqual(rows);
  });

  it("a failed delete alerts and keeps the row; no tags hides 'Existing Tags'", async () => {
    mountWithTags([WORK], { delete_tag: { fail: "Tag not found" } });
    await flush();
    const dialog = await openManage();
    fireEvent.click(within(dialog).getByRole("button", { name: "Delete tag work" }));
    await flush();
    expect(page.alert.mock.calls).toEqual([["Failed to delete tag: Tag not found"]]);
    expect(page.lines("error")).toEqual(["Error deleting tag:", "Failed to delete tag:"]);
    expect(within(dialog).getByText("work")).toBeTruthy();
  });

  it("Escape closes it; a press outside the panel closes it; inside keeps it; with no tags no list", async () => {
    mountWithTags([]);
    await flush();
    let dialog = await openManage();
    expect(within(dialog).queryByText("Existing Tags")).toBeNull();
    fireEvent.mouseDown(within(dialog).getByPlaceholderText("Enter tag name"));
    await flush();
    expect(screen.getByRole("dialog", { name: "Manage Tags" })).toBeTruthy();
    fireEvent.mouseDown(dialog.parentElement as HTMLElement);
    await flush();
    expect(screen.queryByRole("dialog")).toBeNull();
    dialog = await openManage();
    fireEvent.keyDown(window, { key: "Escape" });
    await flush();
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("a bridge failure that carries a message shows the error line", async () => {
    mountLanding({ get_my_entries: { ok: [] }, get_organization_tags: { fail: new Error("bridge gone") } });
    await flush();
    expect(screen.getByText("bridge gone").className).toContain("text-red-500");
  });
});
