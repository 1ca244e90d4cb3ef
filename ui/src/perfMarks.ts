// Start-up milestones as performance marks, read by the start-up benchmark.
// Each mark is set once per page load.
const marked = new Set<string>();

export function markOnce(name: "identity-ready" | "login-done" | "first-fetch" | "list-painted"): void {
  if (marked.has(name) || typeof performance === "undefined" || !performance.mark) return;
  marked.add(name);
  performance.mark(`korvanta:${name}`);
}
