import { afterEach, describe, expect, it, vi } from "vitest";

import {
  insideLauncher,
  invoke,
  invokeUnchecked,
  isFullscreen,
  isMaximized,
  listen,
  mediaAddress,
  mediaBases,
  rejectionText,
} from "./bridge";
import { installFakeBridge, removeBridge } from "./testing/fakeBridge";

afterEach(removeBridge);

describe("without the launcher", () => {
  it("resolves every call at once and does nothing", async () => {
    expect(insideLauncher()).toBe(false);
    const settled = vi.fn();
    void invoke("close_window").then(settled);
    await Promise.resolve();
    expect(settled).toHaveBeenCalledWith(undefined);

    const stop = listen("window-resized", () => {});
    expect(() => {
      stop();
      stop();
    }).not.toThrow();
    expect(await isFullscreen()).toBe(false);
    expect(await isMaximized()).toBe(false);
    expect(mediaBases()).toEqual({ fetchBase: "", streamBase: "" });
    expect(mediaAddress("t", "fetch")).toBeNull();
  });
});

describe("inside the launcher", () => {
  it("passes the name and arguments on and the result back", async () => {
    const fake = installFakeBridge({ echo: (args) => ({ got: args }) });
    expect(await invokeUnchecked("echo", { reducedMotion: true })).toEqual({ got: { reducedMotion: true } });
    expect(await invokeUnchecked("echo")).toEqual({ got: {} });
    expect(fake.calls.map(([name]) => name)).toEqual(["echo", "echo"]);
  });

  it("passes rejections on exactly as the launcher sent them", async () => {
    const coded = { code: "INVALID_ID", message: "资源标识 无效。" };
    installFakeBridge({
      plain: () => Promise.reject("窗口不可用"),
      coded: () => Promise.reject(coded),
    });
    await expect(invokeUnchecked("plain")).rejects.toBe("窗口不可用");
    await expect(invokeUnchecked("coded")).rejects.toBe(coded);
    await expect(invokeUnchecked("missing")).rejects.toBe("Command missing not found");
  });

  it("turns a native call that throws into a rejection", async () => {
    installFakeBridge();
    window.__LAUNCHER__!.invoke = () => {
      throw new TypeError("cyclic object value");
    };
    await expect(invokeUnchecked("any")).rejects.toBeInstanceOf(TypeError);
  });

  it("delivers events until the listener stops, and stops only once", () => {
    const fake = installFakeBridge();
    const seen: unknown[] = [];
    const stop = listen("window-resized", (size) => seen.push(size.width));
    fake.emit("window-resized", { width: 1400, height: 780 });
    fake.emit("other", { width: 1 });
    stop();
    stop();
    fake.emit("window-resized", { width: 360, height: 480 });
    expect(seen).toEqual([1400]);
    expect(fake.listenerCount("window-resized")).toBe(0);
  });

  it("answers the window queries from the launcher", async () => {
    const fake = installFakeBridge();
    fake.windowState.maximized = true;
    expect(await isMaximized()).toBe(true);
    expect(await isFullscreen()).toBe(false);
  });

  it("builds media addresses from the launcher's bases", () => {
    installFakeBridge({}, { fetchBase: "media://localhost/", streamBase: "http://127.0.0.1:41234/s3cr3t" });
    expect(mediaAddress("a b/c", "fetch")).toBe("media://localhost/a%20b%2Fc");
    expect(mediaAddress("tok", "stream")).toBe("http://127.0.0.1:41234/s3cr3t/tok");
  });

  it("has no stream address when the launcher offers no loopback server", () => {
    installFakeBridge({}, { fetchBase: "media://localhost/", streamBase: "" });
    expect(mediaAddress("tok", "stream")).toBeNull();
  });
});

describe("rejectionText", () => {
  it.each([
    ["plain text", "磁盘已满", "磁盘已满"],
    ["coded error", { code: "LOCAL_OPERATION_FAILED", message: "本地操作失败。" }, "本地操作失败。"],
    ["Error", new Error("boom"), "boom"],
    ["empty text", "  ", "fallback"],
    ["object without message", { code: "X" }, "fallback"],
    ["null", null, "fallback"],
  ])("%s", (_, reason, expected) => {
    expect(rejectionText(reason, "fallback")).toBe(expected);
  });
});
