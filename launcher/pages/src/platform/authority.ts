// The authority address of the pages and the error of the sign-in client.
import { configuredAuthorityBaseUrl } from "../buildSettings";
import { authorityTexts } from "../texts";

export class AuthorityError extends Error {
  readonly code: string;
  readonly retryable: boolean;

  constructor(message: string, code: string, retryable = false) {
    super(message);
    this.name = "AuthorityError";
    this.code = code;
    this.retryable = retryable;
  }
}

/**
 * The configured authority address, checked: absolute, https (or http to 127.0.0.1 or localhost), in its
 * normalised form with one trailing "/" removed. Throws `AuthorityError` otherwise.
 */
export function resolveAuthorityBaseUrl(configured: string = configuredAuthorityBaseUrl()): string {
  if (!configured || configured.trim() === "") {
    throw new AuthorityError(authorityTexts.notConfigured, "AUTHORITY_NOT_CONFIGURED");
  }
  let url: URL;
  try {
    url = new URL(configured);
  } catch {
    throw new AuthorityError(authorityTexts.invalid, "AUTHORITY_URL_INVALID");
  }
  const local = url.hostname === "127.0.0.1" || url.hostname === "localhost";
  if (url.protocol !== "https:" && !(url.protocol === "http:" && local)) {
    throw new AuthorityError(authorityTexts.insecure, "AUTHORITY_URL_INSECURE");
  }
  const text = url.href;
  return text.endsWith("/") ? text.slice(0, -1) : text;
}
