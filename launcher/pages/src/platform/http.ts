// Every request of the pages to the platform goes through `platformFetch`: never answered from the web
// view's own HTTP cache (the content client keeps its own, with entity tags), and given up after 30 s,
// which counts as no answer at all.

export const platformTimeoutMs = 30_000;

/** A request that got no answer: the network failed, or the platform did not answer within 30 s. */
export class NoAnswer extends Error {
  constructor(cause?: unknown) {
    super("no answer", { cause });
    this.name = "NoAnswer";
  }
}

/** `fetch` with `cache: "no-store"` and the time limit; rejects with `NoAnswer` when there is no answer. */
export async function platformFetch(url: string, init: RequestInit = {}): Promise<Response> {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), platformTimeoutMs);
  try {
    return await fetch(url, { ...init, cache: "no-store", signal: controller.signal });
  } catch (error) {
    throw new NoAnswer(error);
  } finally {
    clearTimeout(timer);
  }
}

/** The JSON body of `response` when its content type says JSON and it parses; undefined otherwise. */
export async function jsonBody(response: Response): Promise<unknown> {
  if (!(response.headers.get("content-type") ?? "").includes("json")) return undefined;
  try {
    return JSON.parse(await response.text());
  } catch {
    return undefined;
  }
}

export function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}
