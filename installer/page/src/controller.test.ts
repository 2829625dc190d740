import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { InstallerPage } from "./controller";
import { texts } from "./texts";
import { deferred, installFakeBridge } from "./testing";

const folder = "/home/u/.local/share/Quillon Tarnwick";

interface Options {
  path?: string | (() => never);
  auto?: boolean;
  restart?: boolean | (() => never);
  install?: () => unknown;
  launch?: () => unknown;
  pick?: (args: Record<string, unknown>) => unknown;
}

function bridge(options: Options = {}) {
  return installFakeBridge({
    default_install_path: typeof options.path === "function" ? options.path : () => options.path ?? folder,
    should_auto_install: () => options.auto ?? false,
    should_auto_restart: typeof options.restart === "function" ? options.restart : () => options.restart ?? false,
    install_payload: options.install ?? (() => "Success"),
    launch_installed_app: options.launch ?? (() => "Launched"),
    select_install_directory: options.pick ?? (() => null),
    exit_app: () => null,
  });
}

// A fixed sequence, so progress steps are known: every tick adds 0.5 * 4 = 2 and never glitches.
const steady = () => 0.5;

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  delete window.__LAUNCHER__;
});

describe("interactive install", () => {
  it("animates up to 95 %, then shows done and launches after the countdown", async () => {
    const answer = deferred<string>();
    const fake = bridge({ install: () => answer.promise });
    const page = new InstallerPage(steady);
    await page.start();
    expect(page.state).toMatchObject({ panel: "home", chosenFolder: folder, unattended: false });

    const installing = page.install();
    expect(page.state).toMatchObject({ panel: "progress", installing: true, animationVisible: true, statusText: "0%" });
    await vi.advanceTimersByTimeAsync(1000);
    expect(page.state.progress).toBe(10);
    expect(page.state.statusText).toBe("10%");
    expect(page.state.logs).toHaveLength(2);
    expect(page.state.logs[0]).toMatch(/^> .+\.\.\. \[[0-9A-F]{4}\]$/);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(page.state.progress).toBe(95);
    expect(page.state.statusText).toBe("95%");
    expect(page.state.logs).toHaveLength(3);

    answer.resolve("Success");
    await installing;
    expect(page.state).toMatchObject({ panel: "done", statusText: "100%", installing: false, countdown: 3 });
    expect(page.state.animationVisible).toBe(false);
    await vi.advanceTimersByTimeAsync(1000);
    expect(page.state.countdown).toBe(2);
    await vi.advanceTimersByTimeAsync(2000);
    expect(fake.calls.slice(-2)).toEqual([
      ["launch_installed_app", { path: folder }],
      ["exit_app", {}],
    ]);
    expect(fake.names().filter((name) => name === "install_payload")).toHaveLength(1);
  });

  it("glitches the status now and then but never shows more than 95 % before the answer", async () => {
    const answer = deferred<string>();
    bridge({ install: () => answer.promise });
    let n = 0;
    const page = new InstallerPage(() => [0.99, 0.1, 0.3][n++ % 3]!);
    await page.start();
    void page.install();
    const seen = new Set<string>();
    for (let i = 0; i < 200; ++i) {
      await vi.advanceTimersByTimeAsync(200);
      seen.add(page.state.statusText);
      expect(page.state.progress).toBeLessThanOrEqual(95);
    }
    expect([...seen].some((text) => /^[A-Z0-9@#$%^&*]%$/.test(text))).toBe(true);
    expect([...seen].filter((text) => /^\d+%$/.test(text)).every((text) => parseInt(text, 10) <= 95)).toBe(true);
    answer.resolve("Success");
  });

  it("shows the failure, and retry installs again with the same folder", async () => {
    let attempts = 0;
    const fake = bridge({
      install: () => {
        attempts += 1;
        if (attempts === 1) throw "安装未完成，安装程序退出码：2";
        return "Success";
      },
    });
    const page = new InstallerPage(steady);
    await page.start();
    await page.install();
    expect(page.state).toMatchObject({
      panel: "fail",
      failText: "安装失败: 安装未完成，安装程序退出码：2",
      installing: false,
      animationVisible: false,
      logsVisible: false,
    });
    expect(fake.names()).not.toContain("exit_app");
    await page.install();
    expect(page.state.panel).toBe("done");
    expect(fake.calls.filter(([name]) => name === "install_payload")).toEqual([
      ["install_payload", { path: folder }],
      ["install_payload", { path: folder }],
    ]);
  });

  it("does nothing while installing or while the agreement is not ticked", async () => {
    const answer = deferred<string>();
    const fake = bridge({ install: () => answer.promise });
    const page = new InstallerPage(steady);
    await page.start();
    page.setAgreed(false);
    await page.install();
    expect(page.state.panel).toBe("home");
    page.setAgreed(true);
    const first = page.install();
    await page.install();
    page.close();
    expect(fake.names()).not.toContain("exit_app");
    expect(fake.names().filter((name) => name === "install_payload")).toHaveLength(1);
    answer.resolve("Success");
    await first;
  });

  it("closing during the countdown ends the installer without a launch", async () => {
    const fake = bridge();
    const page = new InstallerPage(steady);
    await page.start();
    await page.install();
    page.close();
    await vi.advanceTimersByTimeAsync(5000);
    expect(fake.names()).not.toContain("launch_installed_app");
    expect(fake.names().filter((name) => name === "exit_app")).toHaveLength(1);
  });

  it("a failed launch still ends the installer, and the launch button launches once", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const fake = bridge({
      launch: () => {
        throw "未找到客户端主程序：/x/orvalesk-launcher";
      },
    });
    const page = new InstallerPage(steady);
    await page.start();
    await page.install();
    await Promise.all([page.launch(), page.launch()]);
    await vi.advanceTimersByTimeAsync(5000);
    expect(fake.names().filter((name) => name === "launch_installed_app")).toHaveLength(1);
    expect(fake.names().filter((name) => name === "exit_app")).toHaveLength(1);
    expect(error).toHaveBeenCalledWith(texts.launchFailed, "未找到客户端主程序：/x/orvalesk-launcher");
  });

  it("an install before the start has answered finds no folder and opens the settings", async () => {
    const fake = bridge();
    const page = new InstallerPage(steady);
    await page.install();
    expect(page.state).toMatchObject({ panel: "settings", pathError: texts.pathEmpty });
    expect(fake.names()).not.toContain("install_payload");
  });
});

describe("unattended install", () => {
  it.each([
    [false, []],
    [true, ["launch_installed_app"]],
  ])("with restart %s ends the installer after success", async (restart, launched) => {
    const fake = bridge({ auto: true, restart });
    const page = new InstallerPage(steady);
    await page.start();
    await vi.advanceTimersByTimeAsync(0);
    const after = fake.names().slice(fake.names().indexOf("install_payload") + 1);
    expect(after).toEqual(["should_auto_restart", ...launched, "exit_app"]);
    expect(page.state.panel).toBe("progress");
    expect(page.state.statusText).toBe("100%");
  });

  it.each([
    ["a folder that fails the check", { path: "relative/dir" }, "安装失败: " + texts.pathNotAbsolute],
    ["a failed install", { install: () => Promise.reject("安装未完成，安装程序退出码：5") }, "安装失败: 安装未完成，安装程序退出码：5"],
    ["an unknown folder", { path: () => { throw "HOME is not set"; } }, "初始化失败: HOME is not set"],
    ["a failed restart question", { restart: () => { throw "gone"; } }, "安装失败: gone"],
  ] as const)("%s ends the installer with the failure, waiting for nobody", async (_, options, failure) => {
    const fake = bridge({ auto: true, ...options });
    const page = new InstallerPage(steady);
    await page.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(page.state).toMatchObject({ panel: "fail", failText: failure, animationVisible: false });
    expect(fake.calls.filter(([name]) => name === "exit_app")).toEqual([["exit_app", { failure }]]);
    expect(fake.names()).not.toContain("launch_installed_app");
  });

  it.each([
    ["a failed install", { install: () => Promise.reject("安装未完成，安装程序退出码：5") }, ["launch_installed_app"]],
    ["a folder that fails the check", { path: "relative/dir" }, []],
  ] as const)("with restart, %s starts the launcher still there before it ends", async (_, options, launched) => {
    const fake = bridge({ auto: true, restart: true, ...options });
    const page = new InstallerPage(steady);
    await page.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(page.state.panel).toBe("fail");
    const names = fake.names().filter((name) => name === "launch_installed_app" || name === "exit_app");
    expect(names).toEqual([...launched, "exit_app"]);
  });
});

describe("start and settings", () => {
  it("a rejected start shows the fail panel; retry then asks for a folder", async () => {
    const fake = bridge({
      path: () => {
        throw "HOME is not set";
      },
    });
    const page = new InstallerPage(steady);
    await page.start();
    expect(page.state).toMatchObject({ panel: "fail", failText: "初始化失败: HOME is not set", chosenFolder: "" });
    expect(fake.names()).not.toContain("exit_app");
    await page.install();
    expect(page.state).toMatchObject({ panel: "settings", pathError: texts.pathEmpty });
  });

  it("picks, checks, saves and cancels folders", async () => {
    const picks: Array<string | null | Error> = ["/opt/Quillon Tarnwick", null, "/mnt/app.", new Error("no portal")];
    const fake = bridge({
      pick: () => {
        const next = picks.shift();
        if (next instanceof Error) throw "no portal";
        return next;
      },
    });
    const page = new InstallerPage(steady);
    await page.start();
    page.openSettings();
    expect(page.state).toMatchObject({ panel: "settings", fieldText: folder, pathError: "" });

    await page.browse();
    expect(page.state.fieldText).toBe("/opt/Quillon Tarnwick");
    await page.browse(); // cancelled: the field stays
    expect(page.state.fieldText).toBe("/opt/Quillon Tarnwick");
    expect(fake.calls.filter(([name]) => name === "select_install_directory").map(([, args]) => args)).toEqual([
      { currentPath: folder },
      { currentPath: "/opt/Quillon Tarnwick" },
    ]);
    page.cancelSettings();
    expect(page.state).toMatchObject({ panel: "home", chosenFolder: folder });

    page.openSettings();
    await page.browse();
    page.saveSettings();
    expect(page.state).toMatchObject({ panel: "settings", pathError: texts.pathBadEnd });
    await page.browse();
    expect(page.state.pathError).toBe("选择目录失败: no portal");
  });

  it("saves a valid folder trimmed", async () => {
    bridge({ pick: () => "  /opt/Quillon Tarnwick " });
    const page = new InstallerPage(steady);
    await page.start();
    page.openSettings();
    await page.browse();
    page.saveSettings();
    expect(page.state).toMatchObject({ panel: "home", chosenFolder: "/opt/Quillon Tarnwick" });
  });
});
