// The sign-in client: bootstrap, the account exchange, refresh and sign-out, over the checked authority
// address. Every failure is an `AuthorityError` whose message is shown to the user unchanged.
import { authorityTexts } from "../texts";
import { AuthorityError, resolveAuthorityBaseUrl } from "./authority";
import { isObject, jsonBody, NoAnswer, platformFetch } from "./http";
import { isValidSession, type Session } from "../state/session";
import type { SessionProof } from "./proofs";

function nonEmpty(value: unknown): value is string {
  return typeof value === "string" && value !== "";
}

const statusTexts: Record<number, string> = {
  401: authorityTexts.status401,
  403: authorityTexts.status403,
  409: authorityTexts.status409,
};

/** The error of an answer outside 200-299; `fallback` is the text when the body names none. */
async function refusal(response: Response, fallback: string): Promise<AuthorityError> {
  const body = await jsonBody(response);
  const fields = isObject(body) ? body : {};
  const message = nonEmpty(fields.detail) ? fields.detail : nonEmpty(fields.title) ? fields.title : fallback;
  const code = nonEmpty(fields.code) ? fields.code : `HTTP_${response.status}`;
  const retryable = typeof fields.retryable === "boolean" ? fields.retryable : response.status >= 500;
  return new AuthorityError(message, code, retryable);
}

function statusText(status: number): string {
  if (status >= 500) return authorityTexts.status5xx;
  return statusTexts[status] ?? authorityTexts.statusOther;
}

export interface BootstrapRecord {
  schemaVersion: 1;
  environment: string;
  serverTime: string;
  traceId: string;
  capabilities: Record<string, boolean>;
  [field: string]: unknown;
}

const capabilityNames = ["krvLogin", "catalog", "store", "announcements", "fss", "launcherManifest"] as const;

function presentAndNotEmpty(value: unknown): boolean {
  if (value === undefined || value === null || value === "") return false;
  if (Array.isArray(value)) return value.length > 0;
  if (isObject(value)) return Object.keys(value).length > 0;
  return true;
}

function isBootstrapRecord(value: unknown): value is BootstrapRecord {
  if (!isObject(value) || value.schemaVersion !== 1) return false;
  if (typeof value.environment !== "string" || typeof value.traceId !== "string") return false;
  if (typeof value.serverTime !== "string" || !Number.isFinite(Date.parse(value.serverTime))) return false;
  const capabilities = value.capabilities;
  if (!isObject(capabilities) || !capabilityNames.every((name) => typeof capabilities[name] === "boolean")) return false;
  const api = value.api;
  if (!isObject(api) || api.version !== "v1" || api.basePath !== "/v1") return false;
  return presentAndNotEmpty(value.providers) && presentAndNotEmpty(value.content);
}

export interface ExchangeRequest {
  username: string;
  password: string;
  deviceId: string;
  devicePublicKey: string;
}

export interface AuthClient {
  bootstrap(): Promise<BootstrapRecord>;
  exchangeKrvLogin(request: ExchangeRequest): Promise<Session>;
  refresh(refreshToken: string, deviceId: string, proof: SessionProof): Promise<Session>;
  logout(session: Session, deviceId: string, proof: SessionProof): Promise<void>;
}

/** The client over the checked authority address; throws the address check's `AuthorityError`. */
export function createAuthClient(configured?: string): AuthClient {
  const base = resolveAuthorityBaseUrl(configured);

  async function post(path: string, body: unknown, headers: Record<string, string> = {}): Promise<Response> {
    let response: Response;
    try {
      response = await platformFetch(base + path, {
        method: "POST",
        headers: { "Content-Type": "application/json", ...headers },
        body: JSON.stringify(body),
      });
    } catch (error) {
      if (error instanceof NoAnswer) throw new AuthorityError(authorityTexts.network, "NETWORK_ERROR", true);
      throw error;
    }
    if (!response.ok) throw await refusal(response, statusText(response.status));
    return response;
  }

  async function session(response: Response): Promise<Session> {
    let value: unknown;
    try {
      value = JSON.parse(await response.text());
    } catch {
      value = undefined;
    }
    if (!isValidSession(value)) throw new AuthorityError(authorityTexts.invalidSession, "INVALID_SESSION_RESPONSE");
    return value;
  }

  return {
    async bootstrap() {
      let response: Response;
      try {
        response = await platformFetch(`${base}/v1/bootstrap`, { headers: { Accept: "application/json" } });
      } catch (error) {
        if (error instanceof NoAnswer) {
          throw new AuthorityError(authorityTexts.bootstrapNetwork, "BOOTSTRAP_NETWORK_ERROR", true);
        }
        throw error;
      }
      if (!response.ok) throw await refusal(response, authorityTexts.bootstrapStatus);
      let record: unknown;
      try {
        record = JSON.parse(await response.text());
      } catch {
        record = undefined;
      }
      if (!isBootstrapRecord(record)) throw new AuthorityError(authorityTexts.bootstrapInvalid, "BOOTSTRAP_INVALID");
      if (record.capabilities.krvLogin !== true || record.capabilities.catalog !== true) {
        throw new AuthorityError(authorityTexts.bootstrapCapability, "BOOTSTRAP_CAPABILITY_UNAVAILABLE");
      }
      return record;
    },

    async exchangeKrvLogin({ username, password, deviceId, devicePublicKey }) {
      const body = { provider: "krvlogin", username, password, deviceId, devicePublicKey };
      return session(await post("/v1/auth/exchange", body));
    },

    async refresh(refreshToken, deviceId, proof) {
      const body = { refreshToken, deviceId, ...proof };
      return session(await post("/v1/auth/refresh", body));
    },

    async logout(current, deviceId, proof) {
      const body = { refreshToken: current.refreshToken, deviceId, ...proof };
      await post("/v1/auth/logout", body, { Authorization: `Bearer ${current.accessToken}` });
    },
  };
}
