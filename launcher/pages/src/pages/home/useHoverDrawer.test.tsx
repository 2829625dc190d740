import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";

import { cleanup, render } from "../../testing/render";
import { useHoverDrawer } from "./useHoverDrawer";

let api: ReturnType<typeof useHoverDrawer>;
function Probe() {
  api = useHoverDrawer();
  return <span>{api.openId ?? "closed"}</span>;
}

afterEach(async () => {
  await cleanup();
  vi.useRealTimers();
});

describe("hover drawer", () => {
  it("opens 220 ms into a hover, not right after a scroll, and closes sooner while scrolling", async () => {
    vi.useFakeTimers();
    const view = await render(<Probe />);
    const shown = () => view.textContent;
    await act(async () => api.enter("a"));
    await act(async () => vi.advanceTimersByTime(219));
    expect(shown()).toBe("closed");
    await act(async () => vi.advanceTimersByTime(1));
    expect(shown()).toBe("a");
    await act(async () => api.leave());
    await act(async () => vi.advanceTimersByTime(219));
    expect(shown()).toBe("a");
    await act(async () => vi.advanceTimersByTime(1));
    expect(shown()).toBe("closed");

    // A wheel turn holds the next opening back.
    await act(async () => window.dispatchEvent(new Event("wheel")));
    await act(async () => api.enter("b"));
    await act(async () => vi.advanceTimersByTime(220));
    expect(shown()).toBe("closed");
    await act(async () => vi.advanceTimersByTime(200));
    await act(async () => api.enter("b"));
    await act(async () => vi.advanceTimersByTime(220));
    expect(shown()).toBe("b");
    // Leaving while the page scrolls closes after 80 ms.
    await act(async () => window.dispatchEvent(new Event("wheel")));
    await act(async () => api.leave());
    await act(async () => vi.advanceTimersByTime(80));
    expect(shown()).toBe("closed");
  });
});
