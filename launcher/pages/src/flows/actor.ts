// Who acts: the signed-in user with the device and the authority address that every launcher command on
// the user's behalf carries, and the content client of that user.
import { useMemo } from "react";

import type { AuthorityArgs } from "../commands";
import { resolveAuthorityBaseUrl } from "../platform/authority";
import { createContentClient, type ContentClient } from "../platform/contentClient";
import { getInstallationId } from "../platform/proofs";
import { sessionStore, type Session } from "../state/session";
import { useStore } from "../state/store";

export interface Actor extends AuthorityArgs {
  userId: string;
  accountName: string;
  displayName: string;
}

/** The acting user of `session`; null without one (or when the device id cannot be kept). */
export function actorOf(session: Session | null): Actor | null {
  if (!session) return null;
  try {
    return {
      userId: session.user.id,
      accountName: session.user.accountName,
      displayName: session.user.displayName,
      accessToken: session.accessToken,
      deviceId: getInstallationId(),
      authorityBaseUrl: resolveAuthorityBaseUrl(),
    };
  } catch {
    return null;
  }
}

export function currentActor(): Actor | null {
  return actorOf(sessionStore.get());
}

export function authorityOf(actor: Actor): AuthorityArgs & { userId: string } {
  return {
    authorityBaseUrl: actor.authorityBaseUrl,
    accessToken: actor.accessToken,
    deviceId: actor.deviceId,
    userId: actor.userId,
  };
}

export function useActor(): Actor | null {
  const session = useStore(sessionStore);
  return useMemo(() => actorOf(session), [session]);
}

/** The content client of the signed-in user (its answers are cached page-wide). */
export function useContentClient(): ContentClient | null {
  const session = useStore(sessionStore);
  const token = session?.accessToken ?? null;
  const userId = session?.user.id ?? null;
  return useMemo(() => {
    if (!token || !userId) return null;
    try {
      return createContentClient({ accessToken: token, userId });
    } catch {
      return null;
    }
  }, [token, userId]);
}
