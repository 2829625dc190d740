// A stand-in for `fetch` that answers from a test's table and records every call.
import { vi } from "vitest";

export interface FetchCall {
  url: string;
  method: string;
  headers: Record<string, string>;
  body: string | undefined;
  cache: RequestCache | undefined;
}

/** An answer: a Response, "network" for a failed request, or "hang" for one that never answers. */
export type FakeAnswer = Response | "network" | "hang";

export function json(status: number, body: unknown, headers: Record<string, string> = {}): Response {
  return new Response(status === 204 || status === 304 ? null : JSON.stringify(body), {
    status,
    headers: { "Content-Type": "application/json", ...headers },
  });
}

export function text(status: number, body = "", contentType = "text/plain"): Response {
  return new Response(status === 204 || status === 304 ? null : body, { status, headers: { "Content-Type": contentType } });
}

/** Installs the stand-in; `answer` sees each call and returns its answer. */
export function stubFetch(answer: (call: FetchCall) => FakeAnswer | Promise<FakeAnswer>) {
  const calls: FetchCall[] = [];
  const fake = vi.fn(async (input: RequestInfo | URL, init: RequestInit = {}) => {
    const headers: Record<string, string> = {};
    new Headers(init.headers).forEach((value, name) => {
      headers[name] = value;
    });
    const call: FetchCall = {
      url: String(input),
      method: init.method ?? "GET",
      headers,
      body: typeof init.body === "string" ? init.body : undefined,
      cache: init.cache,
    };
    calls.push(call);
    const result = await answer(call);
    if (result === "network") throw new TypeError("Failed to fetch");
    if (result === "hang") {
      return new Promise<Response>((_, reject) => {
        init.signal?.addEventListener("abort", () => reject(new DOMException("aborted", "AbortError")));
      });
    }
    return result;
  });
  vi.stubGlobal("fetch", fake);
  return { calls, fake };
}

/** Answers calls in order from `answers`; the last one repeats. */
export function stubFetchSequence(...answers: FakeAnswer[]) {
  let next = 0;
  return stubFetch(() => {
    const answer = answers[Math.min(next, answers.length - 1)]!;
    next += 1;
    return answer instanceof Response ? answer.clone() : answer;
  });
}
