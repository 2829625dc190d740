// The profile section: who is signed in, and the display name, changed with the profile's entity tag.
import { useState } from "react";

import { failureMessage } from "../../platform/contentClient";
import { HomeDataError } from "../../platform/checks";
import { profileStore } from "../../state/profile";
import { useStore } from "../../state/store";
import { brandCharacter, makerName, profileTexts } from "../../texts";
import { MessageLine, SettingRow, useSessionClient, type Message } from "./parts";

const maxNameLength = 64;

function nonEmpty(value: unknown): string | null {
  return typeof value === "string" && value.trim() !== "" ? value : null;
}

export function ProfileSection() {
  const { session, client } = useSessionClient();
  const profile = useStore(profileStore);
  const profileName = nonEmpty(profile?.displayName) ?? "";
  const [name, setName] = useState(profileName);
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState<Message | null>(null);
  const [shownFor, setShownFor] = useState(profile);
  // A profile that arrives or is replaced while the section shows puts its name into the input.
  if (shownFor !== profile) {
    setShownFor(profile);
    setName(profileName);
  }

  const accountName = nonEmpty(profile?.accountName) ?? session?.user.accountName ?? session?.user.id ?? "";
  const department = nonEmpty(profile?.department) ?? makerName;
  const avatar = (nonEmpty(name.trim()) ?? nonEmpty(accountName) ?? brandCharacter).charAt(0).toUpperCase();

  const refresh = async () => {
    if (!client || busy) return;
    setBusy(true);
    setMessage(null);
    try {
      profileStore.set(await client.getProfile(true));
      setMessage({ text: profileTexts.refreshed, tone: "success" });
    } catch (error) {
      setMessage({ text: failureMessage(error), tone: "error" });
    } finally {
      setBusy(false);
    }
  };

  const save = async () => {
    if (!client || busy) return;
    const trimmed = name.trim();
    if (!profile?.etag) return setMessage({ text: profileTexts.notLoaded, tone: "error" });
    if (trimmed.length < 1 || trimmed.length > maxNameLength) return setMessage({ text: profileTexts.length, tone: "error" });
    setBusy(true);
    setMessage(null);
    try {
      profileStore.set(await client.updateProfile(trimmed, profile.etag));
      setMessage({ text: profileTexts.saved, tone: "success" });
    } catch (error) {
      const changed = error instanceof HomeDataError && error.code === "PROFILE_CHANGED";
      setMessage({ text: changed ? profileTexts.changedElsewhere : failureMessage(error), tone: "error" });
    } finally {
      setBusy(false);
    }
  };

  return (
    <div className="settings-card">
      <div className="profile-hero">
        <span className="profile-hero__avatar" aria-hidden="true">
          {avatar}
        </span>
        <div className="profile-hero__text">
          <p className="profile-hero__name">
            {nonEmpty(profile?.displayName) ?? session?.user.id ?? ""}
            <span className="chip chip--accent">{profileTexts.verified}</span>
          </p>
          <p className="profile-hero__detail">{department}</p>
        </div>
        <button type="button" className="button button--quiet" disabled={!client || busy} onClick={() => void refresh()}>
          {profileTexts.refresh}
        </button>
      </div>
      <SettingRow label={profileTexts.account}>
        <span className="setting-row__value">{accountName}</span>
      </SettingRow>
      <SettingRow label={profileTexts.department}>
        <span className="setting-row__value">{department}</span>
      </SettingRow>
      <SettingRow label={profileTexts.displayName}>
        <input
          className="settings-input"
          aria-label={profileTexts.displayName}
          value={name}
          maxLength={maxNameLength}
          placeholder={profileTexts.placeholder}
          disabled={!profile || busy}
          onChange={(event) => setName(event.target.value)}
          onKeyDown={(event) => {
            if (event.key === "Enter") void save();
          }}
        />
        {name.trim() !== profileName ? (
          <button type="button" className="button button--primary" disabled={busy} onClick={() => void save()}>
            {profileTexts.save}
          </button>
        ) : null}
      </SettingRow>
      <MessageLine message={message} />
    </div>
  );
}
