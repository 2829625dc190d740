// The runtime section: the launcher's language, window mode and close action, kept in its device settings.
import { useEffect, useState } from "react";

import { invoke } from "../../bridge";
import type { CloseAction, DeviceSettings, WindowMode } from "../../commands";
import { failureMessage } from "../../platform/contentClient";
import { appStore, closeActionStore, setCloseAction, setWindowMode } from "../../state/app";
import { useTrayAvailable } from "../../app/trayState";
import { useStore } from "../../state/store";
import { closeTexts, runtimeTexts, settingsTexts } from "../../texts";
import { Choice, MessageLine, SettingRow, type Message } from "./parts";

export function RuntimeSection({ onLanguageChanged }: { onLanguageChanged: () => void }) {
  const { windowMode } = useStore(appStore);
  const shellCloseAction = useStore(closeActionStore);
  const tray = useTrayAvailable();
  // Without a tray on the desktop, the launcher minimizes the window instead, and the choice says that.
  const closeActions = tray
    ? runtimeTexts.closeActions
    : runtimeTexts.closeActions.map((option) => (option.value === "tray" ? { ...option, label: closeTexts.minimize } : option));
  const [record, setRecord] = useState<DeviceSettings | null>(null);
  const [message, setMessage] = useState<Message | null>(null);

  useEffect(() => {
    let live = true;
    invoke("get_device_settings")
      .then((settings) => {
        if (live && settings) setRecord(settings);
      })
      .catch((error: unknown) => {
        if (live) setMessage({ text: failureMessage(error), tone: "error" });
      });
    return () => {
      live = false;
    };
  }, []);

  // The close dialog's "remember" changes the shell's close action too; the section follows it.
  useEffect(
    () => closeActionStore.subscribe(() => setRecord((current) => (current ? { ...current, closeAction: closeActionStore.get() } : current))),
    [],
  );

  const shown = record ? { ...record, windowMode, closeAction: record.closeAction ?? shellCloseAction } : null;
  const closeAction = shown?.closeAction ?? null;

  const saveField = async (patch: Partial<DeviceSettings>) => {
    const current = (await invoke("get_device_settings")) ?? record;
    if (!current) return;
    const next = { ...current, ...patch };
    await invoke("save_device_settings", { settings: next });
    setRecord(next);
  };

  const changeLanguage = (language: string) => {
    setMessage(null);
    saveField({ language })
      .then(onLanguageChanged)
      .catch((error: unknown) => setMessage({ text: failureMessage(error), tone: "error" }));
  };

  const changeWindowMode = (mode: WindowMode) => {
    setMessage(null);
    setWindowMode(mode)
      .then(() => setMessage({ text: runtimeTexts.windowModeSaved, tone: "success" }))
      .catch((error: unknown) => setMessage({ text: failureMessage(error), tone: "error" }));
  };

  const changeCloseAction = (action: CloseAction) => {
    setMessage(null);
    saveField({ closeAction: action })
      .then(() => {
        setCloseAction(action);
        setMessage({ text: runtimeTexts.closeActionSaved, tone: "success" });
      })
      .catch((error: unknown) => setMessage({ text: failureMessage(error), tone: "error" }));
  };

  const loading = <span className="setting-row__value">{settingsTexts.loading}</span>;
  return (
    <div className="settings-card">
      <SettingRow label={runtimeTexts.language} hint={runtimeTexts.languageHint}>
        {shown ? (
          <Choice label={runtimeTexts.language} value={shown.language} options={runtimeTexts.languages} onChange={changeLanguage} />
        ) : (
          loading
        )}
      </SettingRow>
      <SettingRow label={runtimeTexts.windowMode}>
        {shown ? (
          <Choice<WindowMode> label={runtimeTexts.windowMode} value={shown.windowMode} options={runtimeTexts.windowModes} onChange={changeWindowMode} />
        ) : (
          loading
        )}
      </SettingRow>
      <SettingRow label={runtimeTexts.closeAction} hint={runtimeTexts.closeActionHint}>
        {closeAction ? (
          <Choice<CloseAction> label={runtimeTexts.closeAction} value={closeAction} options={closeActions} onChange={changeCloseAction} />
        ) : (
          loading
        )}
      </SettingRow>
      <MessageLine message={message} />
      <div className="settings-subcard">
        <p className="settings-subcard__title">{runtimeTexts.shortcuts}</p>
        <ul className="shortcut-list">
          {runtimeTexts.shortcutList.map((shortcut) => (
            <li key={shortcut.label}>
              <span>{shortcut.label}</span>
              <kbd>{shortcut.keys}</kbd>
            </li>
          ))}
        </ul>
      </div>
    </div>
  );
}
