// The device id and the device proofs of the pages' requests and session calls.
import { insideLauncher, invoke } from "../bridge";
import { storageKeys } from "../storage";
import { authorityTexts } from "../texts";
import { AuthorityError } from "./authority";

/** Whole seconds since 1970 by the page's clock. */
export function proofTime(): number {
  return Math.floor(Date.now() / 1000);
}

/** The device id, created (a random UUID) and stored on first use. A storage failure is an `AuthorityError`. */
export function getInstallationId(): string {
  try {
    const stored = window.localStorage.getItem(storageKeys.installationId);
    if (stored) return stored;
    const created = crypto.randomUUID();
    window.localStorage.setItem(storageKeys.installationId, created);
    return created;
  } catch {
    throw new AuthorityError(authorityTexts.deviceStorage, "DEVICE_STORAGE_UNAVAILABLE");
  }
}

export interface SessionProof {
  deviceTimestamp: number;
  deviceSignature: string;
}

/**
 * The proof of a refresh or a sign-out. Outside the launcher the signature is empty; a failing signature
 * command rejects.
 */
export async function makeSessionProof(
  purpose: "refresh" | "logout",
  deviceId: string,
  refreshToken: string,
): Promise<SessionProof> {
  const deviceTimestamp = proofTime();
  if (!insideLauncher()) return { deviceTimestamp, deviceSignature: "" };
  const payload = [purpose, deviceId, refreshToken, String(deviceTimestamp)].join("\n");
  const signature = await invoke("sign_device_proof", { payload });
  return { deviceTimestamp, deviceSignature: signature ?? "" };
}

/**
 * The proof headers of a request of `method` to `path` (with its query, as sent). Empty when there is no
 * device id yet, no launcher, or the signature fails: the request then goes out unsigned. Never creates
 * the device id.
 */
export async function makeRequestProofHeaders(method: string, path: string): Promise<Record<string, string>> {
  try {
    const deviceId = window.localStorage.getItem(storageKeys.installationId);
    if (!deviceId || !insideLauncher()) return {};
    const at = proofTime();
    const payload = ["request", deviceId, method.toUpperCase(), path, String(at)].join("\n");
    const signature = await invoke("sign_device_proof", { payload });
    if (typeof signature !== "string" || signature === "") return {};
    return { "X-Device-Timestamp": String(at), "X-Device-Signature": signature };
  } catch {
    return {};
  }
}
