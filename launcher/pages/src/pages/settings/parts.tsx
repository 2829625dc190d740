// Small pieces every settings section draws with: a row, a choice of buttons and the message line.
import type { ReactNode } from "react";

export { useSessionClient } from "../../state/sessionClient";

export function SettingRow({ label, hint, children }: { label: string; hint?: string; children: ReactNode }) {
  return (
    <div className="setting-row">
      <div className="setting-row__text">
        <span className="setting-row__label">{label}</span>
        {hint ? <span className="setting-row__hint">{hint}</span> : null}
      </div>
      <div className="setting-row__control">{children}</div>
    </div>
  );
}

interface ChoiceProps<V extends string> {
  label: string;
  value: V | null;
  options: readonly { value: V; label: string }[];
  disabled?: boolean;
  onChange: (value: V) => void;
}

/** A row of buttons of which one is chosen. */
export function Choice<V extends string>({ label, value, options, disabled, onChange }: ChoiceProps<V>) {
  return (
    <div className="choice" role="radiogroup" aria-label={label}>
      {options.map((option) => (
        <button
          key={option.value}
          type="button"
          role="radio"
          aria-checked={option.value === value}
          className={option.value === value ? "choice__option choice__option--on" : "choice__option"}
          disabled={disabled}
          onClick={() => {
            if (option.value !== value) onChange(option.value);
          }}
        >
          {option.label}
        </button>
      ))}
    </div>
  );
}

export interface Message {
  text: string;
  tone: "success" | "error";
}

export function MessageLine({ message }: { message: Message | null }) {
  if (!message || message.text === "") return null;
  return (
    <p className={`settings-message settings-message--${message.tone}`} role={message.tone === "error" ? "alert" : "status"}>
      {message.text}
    </p>
  );
}
