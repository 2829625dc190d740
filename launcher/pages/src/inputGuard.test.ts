import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { installInputGuard } from "./inputGuard";

let remove: () => void;
beforeEach(() => {
  remove = installInputGuard();
});
afterEach(() => remove());

function dispatch(event: Event, target: EventTarget = document.body): boolean {
  target.dispatchEvent(event);
  return event.defaultPrevented;
}

describe("input guard", () => {
  it.each([
    [{ key: "F5" }, true, true],
    [{ key: "r", ctrlKey: true }, true, true],
    [{ key: "R", metaKey: true }, true, true],
    [{ key: "p", ctrlKey: true }, true, false],
    [{ key: "=", ctrlKey: true }, true, false],
    [{ key: "_", ctrlKey: true }, true, false],
    [{ key: "0", metaKey: true }, true, false],
    [{ key: "ArrowLeft", altKey: true }, true, false],
    [{ key: "ArrowRight", altKey: true }, true, false],
    [{ key: "r" }, false, false],
    [{ key: "a", ctrlKey: true }, false, false],
    [{ key: "ArrowLeft" }, false, false],
  ])("%j: suppressed %s, refresh %s", (init, suppressed, refresh) => {
    const refreshed = vi.fn();
    window.addEventListener("orvalesk:refresh-data", refreshed);
    const event = new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init });
    expect(dispatch(event)).toBe(suppressed);
    expect(refreshed).toHaveBeenCalledTimes(refresh ? 1 : 0);
    window.removeEventListener("orvalesk:refresh-data", refreshed);
  });

  it("keeps the context menu only in editable places", () => {
    const input = document.createElement("input");
    const editable = document.createElement("div");
    editable.setAttribute("contenteditable", "true");
    const inner = document.createElement("span");
    editable.append(inner);
    const frozen = document.createElement("div");
    frozen.setAttribute("contenteditable", "false");
    document.body.append(input, editable, frozen);
    const menu = () => new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
    expect(dispatch(menu(), input)).toBe(false);
    expect(dispatch(menu(), inner)).toBe(false);
    expect(dispatch(menu(), frozen)).toBe(true);
    expect(dispatch(menu())).toBe(true);
  });

  it("stops zooming by wheel and dropping files", () => {
    expect(dispatch(new WheelEvent("wheel", { bubbles: true, cancelable: true, ctrlKey: true }))).toBe(true);
    expect(dispatch(new WheelEvent("wheel", { bubbles: true, cancelable: true }))).toBe(false);
    expect(dispatch(new Event("dragover", { bubbles: true, cancelable: true }))).toBe(true);
    expect(dispatch(new Event("drop", { bubbles: true, cancelable: true }))).toBe(true);
  });
});
