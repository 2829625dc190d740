// The signed-in user's profile for the user card, read once per session from the platform client (its
// cache answers after the first time). Null until it arrives, and whenever it cannot be read.
import { useEffect, useState } from "react";

import { createContentClient, type Profile } from "../platform/contentClient";
import type { Session } from "../state/session";

export function useProfile(session: Session | null): Profile | null {
  const [profile, setProfile] = useState<Profile | null>(null);
  const userId = session?.user.id ?? null;
  const accessToken = session?.accessToken ?? null;
  useEffect(() => {
    setProfile(null);
    if (!userId || !accessToken) return;
    let live = true;
    Promise.resolve()
      .then(() => createContentClient({ accessToken, userId }).getProfile())
      .then((read) => {
        if (live) setProfile(read);
      })
      .catch(() => {});
    return () => {
      live = false;
    };
    // A refreshed access token keeps the profile shown; only another user reads it anew.
  }, [userId]);
  return profile;
}
