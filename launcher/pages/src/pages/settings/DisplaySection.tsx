// The display section: theme, interface size and motion.
import { useEffect, useState, type MouseEvent } from "react";

import { appearanceStore, setMotion, setThemeChoice, type Motion, type ThemeChoice } from "../../appearance";
import { readLocal, storageKeys } from "../../storage";
import { useStore } from "../../state/store";
import { displayTexts } from "../../texts";
import { applyInterfaceSize, interfaceSize, type FontSizeValue } from "./settingsLogic";
import { Choice, SettingRow } from "./parts";

export function DisplaySection() {
  const appearance = useStore(appearanceStore);
  const [size, setSize] = useState<FontSizeValue>(() => interfaceSize(readLocal(storageKeys.fontSize)));

  // The mapped value is stored and applied as soon as the section shows (older sizes are rewritten).
  useEffect(() => applyInterfaceSize(size), [size]);

  const chooseTheme = (choice: ThemeChoice, event: MouseEvent<HTMLButtonElement>) => {
    setThemeChoice(choice, { x: event.clientX, y: event.clientY });
  };

  return (
    <div className="settings-card">
      <div className="theme-cards" role="radiogroup" aria-label={displayTexts.theme}>
        {displayTexts.themes.map((theme) => (
          <button
            key={theme.value}
            type="button"
            role="radio"
            aria-checked={appearance.choice === theme.value}
            className={`theme-card theme-card--${theme.value}${appearance.choice === theme.value ? " theme-card--on" : ""}`}
            onClick={(event) => chooseTheme(theme.value, event)}
          >
            <span className="theme-card__preview" aria-hidden="true" />
            <span className="theme-card__label">{theme.label}</span>
            <span className="theme-card__hint">{theme.hint}</span>
          </button>
        ))}
      </div>
      <SettingRow label={displayTexts.fontSize}>
        <Choice label={displayTexts.fontSize} value={size} options={displayTexts.fontSizes} onChange={setSize} />
      </SettingRow>
      <SettingRow label={displayTexts.motion}>
        <Choice<Motion> label={displayTexts.motion} value={appearance.motion} options={displayTexts.motions} onChange={setMotion} />
      </SettingRow>
    </div>
  );
}
