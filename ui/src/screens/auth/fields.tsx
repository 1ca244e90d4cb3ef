import { Eye, EyeOff, type LucideIcon } from "lucide-react";
import type { HTMLInputTypeAttribute } from "react";

export const inputClass =
  "h-11 w-full rounded-xl border border-gray-200 bg-white pl-11 text-sm text-gray-900 outline-none transition focus:border-sky-400 focus:ring-2 focus:ring-sky-100";

export const submitClass =
  "h-11 w-full rounded-xl bg-sky-400 text-sm font-semibold text-white transition hover:bg-sky-500 focus:outline-none focus-visible:ring-2 focus-visible:ring-sky-300 focus-visible:ring-offset-2 disabled:cursor-not-allowed disabled:opacity-50";

interface FieldProps {
  id: string;
  label: string;
  type: HTMLInputTypeAttribute;
  placeholder: string;
  icon: LucideIcon;
  value: string;
  onChange: (value: string) => void;
  disabled: boolean;
  minLength?: number;
  autoComplete?: string;
  // Password fields: whether the text shows, and the toggle.
  shown?: boolean;
  onToggleShown?: () => void;
}

// One labelled, required input with its icon and, for passwords, a visibility toggle.
export function Field({ id, label, type, placeholder, icon: Icon, value, onChange, disabled, minLength, autoComplete, shown, onToggleShown }: FieldProps) {
  const isPassword = onToggleShown !== undefined;
  return (
    <div>
      <label htmlFor={id} className="mb-1.5 block text-sm font-medium text-gray-700">
        {label}
      </label>
      <div className="relative">
        <Icon size={18} className="pointer-events-none absolute top-1/2 left-3.5 -translate-y-1/2 text-gray-400" />
        <input
          id={id}
          type={isPassword ? (shown ? "text" : "password") : type}
          placeholder={placeholder}
          required
          minLength={minLength}
          autoComplete={autoComplete}
          value={value}
          onChange={(e) => onChange(e.target.value)}
          disabled={disabled}
          className={`${inputClass} ${isPassword ? "pr-11" : "pr-4"}`}
        />
        {isPassword && (
          <button
            type="button"
            onClick={onToggleShown}
            disabled={disabled}
            aria-label={shown ? "Hide password" : "Show password"}
            className="absolute top-1/2 right-3.5 -translate-y-1/2 text-gray-400 hover:text-gray-600"
          >
            {shown ? <EyeOff size={18} /> : <Eye size={18} />}
          </button>
        )}
      </div>
    </div>
  );
}
