import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";

import type { Actor } from "../../flows/actor";
import { installFakeBridge, removeBridge } from "../../testing/fakeBridge";
import { cleanup, render } from "../../testing/render";
import { OperationsWorkspace } from "./OperationsWorkspace";

const actor: Actor = { userId: "u1", accountName: "a", displayName: "d", accessToken: "t", deviceId: "dev", authorityBaseUrl: "http://127.0.0.1:5080" };

afterEach(async () => {
  await cleanup();
  removeBridge();
  vi.useRealTimers();
});

const record = (id: number, experimentId: string) => ({
  id,
  gameId: "g1",
  experimentId,
  occurredAt: 1_700_000_000,
  result: "success",
  note: "",
  score: 80,
  summary: null,
  remark: null,
  steps: [],
});

function change(select: HTMLSelectElement, value: string) {
  Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, "value")!.set!.call(select, value);
  select.dispatchEvent(new Event("change", { bubbles: true }));
}

describe("operations workspace", () => {
  it("asks 350 ms after the last change and drops an answer that a newer query overtook", async () => {
    vi.useFakeTimers();
    const answers: Array<(value: unknown) => void> = [];
    const fake = installFakeBridge({ get_operation_records: () => new Promise((resolve) => answers.push(resolve)) });
    const view = await render(<OperationsWorkspace actor={actor} gameId="g1" />);
    const result = view.querySelectorAll("select")[0]!;
    await act(async () => vi.advanceTimersByTime(349));
    expect(fake.calls).toHaveLength(0);
    await act(async () => vi.advanceTimersByTime(1));
    expect(fake.calls).toHaveLength(1);
    // Two quick changes: one query, for the last.
    await act(async () => change(result, "failed"));
    await act(async () => vi.advanceTimersByTime(200));
    await act(async () => change(result, "success"));
    await act(async () => vi.advanceTimersByTime(350));
    expect(fake.calls.map(([, args]) => args.result)).toEqual([undefined, "success"]);
    // The newer answer arrives first; the older one, late, changes nothing.
    await act(async () => answers[1]!([record(2, "新查询")]));
    await act(async () => answers[0]!([record(1, "旧查询")]));
    expect([...view.querySelectorAll(".detail-ops__row strong")].map((e) => e.textContent)).toEqual(["新查询"]);
  });
});
