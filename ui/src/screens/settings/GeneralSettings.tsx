import { MousePointerClick, Power, ShieldCheck, Trash2, type LucideIcon } from "lucide-react";
import { useCallback, useEffect, useState, type ReactNode } from "react";
import { errorText } from "../../root/ErrorBoundary";
import { invoke } from "../../shell/bridge";

export const SHORTCUTS = [
  { keys: "Super+Alt+V", label: "Open / close Korvanta" },
  { keys: "Super+Alt+C", label: "Fallback if Super+Alt+V is taken" },
];

export const PURGE_CADENCE_OPTIONS = ["Never", "Every 24 hours", "Every 3 days", "Every week", "Every month"];
export const DEFAULT_PURGE_CADENCE = "Every 24 hours";

interface PurgeSettingsReply {
  retain_tags?: boolean | null;
  purge_cadence?: string | null;
}

// One rule for the four checkboxes: the command, and the texts of a failure.
const CHECKBOXES = {
  copyButton: { cmd: "set_selection_popup_enabled", arg: "enabled", log: "Failed to update selection popup setting:", alert: "Failed to update setting: " },
  privacy: { cmd: "update_secret_filter", arg: "filterSecrets", log: "Failed to update secret filter:", alert: "Failed to update setting: " },
  startup: { cmd: "set_autostart", arg: "enabled", log: "Failed to update autostart:", alert: "Failed to update startup setting: " },
  retain: { cmd: "update_retain_tags", arg: "retainTags", log: "Failed to update retain tags setting:", alert: "Failed to update retain tagged setting: " },
} as const;
type CheckboxName = keyof typeof CHECKBOXES;

export function purgeMessage(answer: unknown): string {
  if (typeof answer === "number" && answer > 0) return `Deleted ${answer} unpinned clip${answer === 1 ? "" : "s"}.`;
  return "No unpinned clips to delete.";
}

export interface GeneralSettingsProps {
  purgeCadence: string;
  setPurgeCadence: (cadence: string) => void;
}

// The "General" tab: machine and user preferences, each change sent at once.
export function GeneralSettings({ purgeCadence, setPurgeCadence }: GeneralSettingsProps) {
  const [checked, setChecked] = useState<Record<CheckboxName, boolean>>({
    copyButton: true,
    privacy: false,
    startup: false,
    retain: false,
  });
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState("");

  const setOne = useCallback((name: CheckboxName, value: boolean) => setChecked((c) => ({ ...c, [name]: value })), []);

  const loadPurgeSettings = useCallback(async () => {
    try {
      const answer = await invoke<PurgeSettingsReply | null>("get_current_purge_settings");
      if (answer?.retain_tags !== undefined && answer?.retain_tags !== null) setOne("retain", Boolean(answer.retain_tags));
      const cadence = answer?.purge_cadence;
      setPurgeCadence(typeof cadence === "string" && cadence !== "" ? cadence : DEFAULT_PURGE_CADENCE);
    } catch (error) {
      console.error("Failed to load settings:", error);
    }
  }, [setOne, setPurgeCadence]);

  // Four loads at once each time the tab is created; none shows busy.
  useEffect(() => {
    void loadPurgeSettings();
    const loads: [string, CheckboxName, string][] = [
      ["get_selection_popup_enabled", "copyButton", "Failed to load selection popup setting:"],
      ["get_secret_filter", "privacy", "Failed to load secret filter:"],
      ["get_autostart", "startup", "Failed to load autostart:"],
    ];
    for (const [cmd, name, failure] of loads) {
      invoke(cmd).then(
        (answer) => setOne(name, Boolean(answer)),
        (error) => console.error(failure, error),
      );
    }
  }, [loadPurgeSettings, setOne]);

  // Shown at once; a failure puts back what this change replaced.
  const change = (name: CheckboxName, next: boolean) => {
    const before = checked[name];
    const rule = CHECKBOXES[name];
    setOne(name, next);
    invoke(rule.cmd, { [rule.arg]: next }).catch((error) => {
      console.error(rule.log, error);
      setOne(name, before);
      alert(`${rule.alert}${errorText(error)}`);
    });
  };

  const chooseCadence = async (cadence: string) => {
    setBusy(true);
    try {
      await invoke("update_purge_cadence", { purgeCadence: cadence });
      await invoke("update_auto_purge_settings", { autoPurgeUnpinned: cadence !== "Never", purgeCadence: cadence });
      setPurgeCadence(cadence);
    } catch (error) {
      console.error("Failed to update purge cadence:", error);
      alert(`Failed to update schedule: ${errorText(error)}`);
    } finally {
      setBusy(false);
    }
  };

  const deleteAll = async () => {
    if (!confirm("Delete all unpinned clips now? Pinned clips will be kept.")) return;
    setBusy(true);
    setMessage("");
    try {
      const answer = await invoke("purge_unpinned_entries");
      await loadPurgeSettings();
      setMessage(purgeMessage(answer));
    } catch (error) {
      console.error("Failed to purge entries:", error);
      alert(`Failed to delete unpinned items: ${errorText(error)}`);
    } finally {
      setBusy(false);
    }
  };

  const checkboxRow = (name: CheckboxName, text: string, line: string, disabled: boolean) => (
    <label className="flex items-start gap-2 text-sm text-gray-700">
      <input
        type="checkbox"
        className="mt-0.5 h-4 w-4 shrink-0"
        checked={checked[name]}
        disabled={disabled}
        onChange={(e) => change(name, e.target.checked)}
      />
      <span>
        {text}
        <span className="mt-0.5 block text-xs text-gray-400">{line}</span>
      </span>
    </label>
  );

  return (
    <div className="settings-general flex h-full flex-col overflow-hidden">
      <div className="settings-general-body flex min-h-0 flex-1 flex-col gap-5 overflow-x-hidden overflow-y-auto pr-1 pb-4">
        <Section heading="Quick copy" icon={MousePointerClick}>
          {checkboxRow(
            "copyButton",
            "Show a copy button when I select text",
            "Highlight text in any app and a small copy button appears next to it, so you don’t need to reach for Ctrl+C. Some apps don’t expose their text to the desktop, and the button stays hidden there.",
            false,
          )}
        </Section>
        <Section heading="Privacy" icon={ShieldCheck}>
          {checkboxRow(
            "privacy",
            "Don’t save passwords & API keys",
            "When on, copied text that looks like an API key, token, or password is skipped — never uploaded or saved.",
            busy,
          )}
        </Section>
        <Section heading="Startup" icon={Power}>
          {checkboxRow(
            "startup",
            "Launch Korvanta when I log in",
            "Runs automatically in the background on startup — open it anytime with Super+Alt+V.",
            busy,
          )}
        </Section>
        <Section heading="Delete Unpinned Items" gap="mt-3">
          <label className="flex items-center gap-2 text-sm text-gray-700">
            <input
              type="checkbox"
              className="h-4 w-4"
              checked={checked.retain}
              disabled={busy}
              onChange={(e) => change("retain", e.target.checked)}
            />
            Retain tagged clips
          </label>
        </Section>
        <Section heading="Schedule deleting unpinned items" gap="mt-3">
          <div role="radiogroup" className="flex flex-col gap-2.5">
            {PURGE_CADENCE_OPTIONS.map((option) => (
              <label key={option} className="flex items-center gap-2 text-sm text-gray-900">
                <input
                  type="radio"
                  name="purgeCadence"
                  className="h-4 w-4"
                  value={option}
                  checked={purgeCadence === option}
                  disabled={busy}
                  onChange={() => void chooseCadence(option)}
                />
                {option}
              </label>
            ))}
          </div>
        </Section>
        <Section heading="Keyboard shortcuts" gap="mt-3">
          <div className="flex flex-col gap-2">
            {SHORTCUTS.map((s) => (
              <div key={s.keys} className="flex items-center justify-between gap-2">
                <span className="text-xs text-gray-600">{s.label}</span>
                <kbd className="shrink-0 rounded border border-gray-200 bg-gray-50 px-2 py-0.5 font-mono text-[11px] text-gray-700">
                  {s.keys}
                </kbd>
              </div>
            ))}
          </div>
        </Section>
      </div>
      <div className="shrink-0 border-t border-gray-200 pt-4">
        <button
          type="button"
          disabled={busy}
          onClick={() => void deleteAll()}
          className="flex items-center gap-2 rounded-lg border border-red-200 px-4 py-2 text-sm font-medium text-red-600 hover:bg-red-50 disabled:opacity-50"
        >
          {busy ? (
            <span data-testid="delete-spinner" className="block h-4 w-4 animate-spin rounded-full border-2 border-red-200 border-t-red-600" />
          ) : (
            <Trash2 size={16} />
          )}
          Delete all
        </button>
        {message !== "" && <p className="mt-2 text-xs text-gray-500">{message}</p>}
      </div>
    </div>
  );
}

function Section({ heading, icon: Icon, gap = "mt-2", children }: { heading: string; icon?: LucideIcon; gap?: string; children: ReactNode }) {
  return (
    <section>
      <div className="flex items-center gap-2">
        {Icon && <Icon size={16} className="text-blue-500" />}
        <h2 className="text-sm font-semibold text-gray-800">{heading}</h2>
      </div>
      <div className={gap}>{children}</div>
    </section>
  );
}
