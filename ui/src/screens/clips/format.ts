const MINUTE = 60_000;
const HOUR = 3_600_000;
const DAY = 86_400_000;

const plural = (n: number, unit: string) => `${n} ${unit}${n > 1 ? "s" : ""} ago`;

// The age of a clip, from its timestamp.
export function formatTime(timestamp: string, now: number = Date.now()): string {
  // A clip stamped a moment ahead of this clock (another machine's) is new, not "-1 min" old.
  const age = Math.max(0, now - new Date(timestamp).getTime());
  const minutes = Math.floor(age / MINUTE);
  if (minutes < 60) return `${minutes} min ago`;
  const hours = Math.floor(age / HOUR);
  if (hours < 24) return plural(hours, "hour");
  return plural(Math.floor(age / DAY), "day");
}

export function formatLastSynced(lastSynced: Date | null, now: number = Date.now()): string {
  if (!lastSynced) return "Not synced yet";
  const s = Math.floor((now - lastSynced.getTime()) / 1000);
  const m = Math.floor(s / 60);
  const h = Math.floor(m / 60);
  if (s < 10) return "Last synced just now";
  if (s < 60) return `Last synced ${s}s ago`;
  if (m < 60) return `Last synced ${m}m ago`;
  if (h < 24) return `Last synced ${h}h ago`;
  return `Last synced ${lastSynced.toLocaleDateString()}`;
}
