import { act, useCallback, useState } from "react";
import { afterEach, describe, expect, it } from "vitest";

import { cleanup, render } from "../testing/render";
import { useQueuedLoad } from "./queuedLoad";

afterEach(cleanup);

describe("queued load", () => {
  it("runs a load asked for meanwhile once the running one ends, with the newest inputs and any force asked for", async () => {
    const runs: Array<[string, boolean]> = [];
    const waiting: Array<() => void> = [];
    let request!: (force: boolean) => Promise<void>;
    let setInput!: (input: string) => void;
    function Page() {
      const [input, set] = useState("a");
      setInput = set;
      const loadNow = useCallback(
        async (force: boolean) => {
          runs.push([input, force]);
          await new Promise<void>((resolve) => waiting.push(resolve));
        },
        [input],
      );
      request = useQueuedLoad(loadNow);
      return null;
    }
    await render(<Page />);
    const first = request(false);
    // New inputs, then a refresh press, while the first load runs.
    await act(async () => setInput("b"));
    void request(false);
    let refreshed = false;
    void request(true).then(() => (refreshed = true));
    expect(runs).toEqual([["a", false]]);
    await act(async () => waiting.shift()!());
    expect(runs).toEqual([
      ["a", false],
      ["b", true],
    ]);
    expect(refreshed).toBe(false);
    await act(async () => waiting.shift()!());
    await first;
    expect(refreshed).toBe(true);
    expect(runs).toHaveLength(2);
  });
});
