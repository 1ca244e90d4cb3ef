import { cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { Root } from "../src/root/Root";

vi.mock("../src/identity/identity", () => import("./support/fakeIdentity"));

afterEach(cleanup);

describe("Root", () => {
  it("shows only the copy button in the popup window", () => {
    const { container } = render(<Root label="selection_popup" />);
    expect(screen.getByRole("button", { name: "Copy selection" })).toBeTruthy();
    expect(container.querySelector(".app-shell")).toBeNull();
  });

  it.each(["main", "tags_window", null])("shows the application for %s", (label) => {
    const { container } = render(<Root label={label} />);
    expect(container.querySelector(".app-shell")).not.toBeNull();
    expect(screen.queryByRole("button", { name: "Copy selection" })).toBeNull();
  });
});
