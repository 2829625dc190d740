// The signed-in user's profile for the user card, read once per session from the platform client (its
// cache answers after the first time) and kept in the profile store, which the settings page also sets.
// Null until it arrives, and whenever it cannot be read.
import { useEffect } from "react";

import { createContentClient, type Profile } from "../platform/contentClient";
import { profileStore } from "../state/profile";
import type { Session } from "../state/session";
import { useStore } from "../state/store";

export function useProfile(session: Session | null): Profile | null {
  const profile = useStore(profileStore);
  const userId = session?.user.id ?? null;
  const accessToken = session?.accessToken ?? null;
  useEffect(() => {
    profileStore.set(null);
    if (!userId || !accessToken) return;
    let live = true;
    Promise.resolve()
      .then(() => createContentClient({ accessToken, userId }).getProfile())
      .then((read) => {
        if (live) profileStore.set(read);
      })
      .catch(() => {});
    return () => {
      live = false;
    };
    // A refreshed access token keeps the profile shown; only another user reads it anew.
  }, [userId]);
  return profile;
}
