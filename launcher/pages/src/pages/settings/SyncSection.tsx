// The sync section: the cloud-sync flag, and pushing and pulling the appearance preferences.
import { useState } from "react";

import { appearanceStore } from "../../appearance";
import { readLocal, readLocalFlag, storageKeys, writeLocal } from "../../storage";
import { useStore } from "../../state/store";
import { syncTexts } from "../../texts";
import { pullPreferences, pushPreferences } from "./settingsLogic";
import { Choice, MessageLine, SettingRow, useSessionClient, type Message } from "./parts";

export function SyncSection() {
  const { client } = useSessionClient();
  const appearance = useStore(appearanceStore);
  const [enabled, setEnabled] = useState(() => readLocalFlag(storageKeys.cloudSyncEnabled, true));
  const [lastSync, setLastSync] = useState(() => readLocal(storageKeys.lastSyncTime) ?? "");
  const [running, setRunning] = useState(false);
  const [message, setMessage] = useState<Message | null>(null);

  const run = async (work: () => Promise<{ ok: boolean; message: string }>) => {
    if (running || !client) return;
    setRunning(true);
    setMessage(null);
    const result = await work();
    setMessage({ text: result.message, tone: result.ok ? "success" : "error" });
    setLastSync(readLocal(storageKeys.lastSyncTime) ?? "");
    setRunning(false);
  };

  const changeEnabled = (value: "on" | "off") => {
    setEnabled(value === "on");
    writeLocal(storageKeys.cloudSyncEnabled, value === "on" ? "true" : "false");
  };

  return (
    <div className="settings-card">
      <SettingRow label={syncTexts.cloudSync}>
        <Choice
          label={syncTexts.cloudSync}
          value={enabled ? "on" : "off"}
          options={[
            { value: "on", label: syncTexts.on },
            { value: "off", label: syncTexts.off },
          ]}
          onChange={changeEnabled}
        />
      </SettingRow>
      <SettingRow label={syncTexts.state} hint={lastSync ? syncTexts.lastSync(lastSync) : syncTexts.neverSynced}>
        <button type="button" className="button button--quiet" disabled={running || !client} onClick={() => void run(() => pullPreferences(client!))}>
          {syncTexts.pull}
        </button>
        <button
          type="button"
          className="button button--primary"
          disabled={running || !client}
          onClick={() => void run(() => pushPreferences(client!, appearance.choice, appearance.motion))}
        >
          {syncTexts.syncNow}
        </button>
      </SettingRow>
      <MessageLine message={message} />
      <div className="settings-subcard">
        <p className="settings-subcard__title">{syncTexts.scope}</p>
        <ul className="scope-list">
          {syncTexts.scopeItems.map((item) => (
            <li key={item.label}>
              <span className="scope-list__label">{item.label}</span>
              <span className="scope-list__hint">{item.hint}</span>
              <span className="chip">{syncTexts.supported}</span>
            </li>
          ))}
        </ul>
      </div>
    </div>
  );
}
