import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { beforeEach, describe, expect, it } from "vitest";

// The page shell's inline listener, run as the page runs it.
const html = readFileSync(resolve(__dirname, "../index.html"), "utf8");
const inline = [...html.matchAll(/<script>([\s\S]*?)<\/script>/g)].map((m) => m[1]);

function loadPage() {
  document.documentElement.innerHTML = html.replace(/<script[\s\S]*?<\/script>/g, "");
  for (const code of inline) new Function(code)();
}

function panel() {
  return document.getElementById("root")!.firstElementChild as HTMLElement;
}

describe("page shell error listener", () => {
  beforeEach(loadPage);

  it("has exactly one inline classic script after the root element", () => {
    expect(inline).toHaveLength(1);
    expect(html.indexOf('<div id="root">')).toBeLessThan(html.indexOf("<script>"));
  });

  it("starts with the boot card", () => {
    expect(document.querySelector("#root .kv-boot .kv-ring .kv-mark")?.textContent).toBe("⌘");
    expect(document.querySelector("#root .kv-boot span")?.textContent).toBe("Loading Korvanta...");
  });

  it("shows markup in the message as text", () => {
    window.dispatchEvent(new ErrorEvent("error", { message: "<img src=x onerror=alert(1)>bad" }));
    expect(panel().querySelector("b")?.textContent).toBe("Korvanta failed to start");
    expect(panel().querySelectorAll("br")).toHaveLength(2);
    expect(panel().querySelector("img")).toBeNull();
    expect(panel().textContent).toBe("Korvanta failed to start<img src=x onerror=alert(1)>bad");
  });

  it("says Unknown error without a message", () => {
    window.dispatchEvent(new ErrorEvent("error"));
    expect(panel().textContent).toBe("Korvanta failed to startUnknown error");
    expect(panel().style.color).toBe("rgb(153, 27, 27)");
  });

  it("does nothing without a root element", () => {
    document.getElementById("root")!.remove();
    expect(() => window.dispatchEvent(new ErrorEvent("error", { message: "x" }))).not.toThrow();
  });
});
