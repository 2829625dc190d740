// A content client for the signed-in session, made anew only when the user or the access token changes.
import { useMemo } from "react";

import { createContentClient, type ContentClient } from "../platform/contentClient";
import { sessionStore, type Session } from "./session";
import { useStore } from "./store";

/** The signed-in session and a content client for it (none while signed out). */
export function useSessionClient(): { session: Session | null; client: ContentClient | null } {
  const session = useStore(sessionStore);
  const accessToken = session?.accessToken ?? null;
  const userId = session?.user.id ?? null;
  const client = useMemo(() => {
    if (!accessToken || !userId) return null;
    try {
      return createContentClient({ accessToken, userId });
    } catch {
      return null;
    }
  }, [accessToken, userId]);
  return { session, client };
}
