#!/usr/bin/env python3
"""CPU that a window uses at rest: the installer's window against the launcher's sign-in window.

Each run starts one program with a fresh HOME, waits until its page is shown (the shell's "page-ready"
report of a test build, or the installer's fail panel), lets it rest for `--settle` seconds, and then
counts the CPU time of the program and every process it started (the web view's processes) over `--window`
seconds, as a share of one core. The programs take turns within each round:

- installer home: `setupvane` as a user sees it first, the home panel;
- installer fail: `setupvane` on its fail panel after a failed install (driven through WebKitWebDriver: the
  install button is pressed, and a stand-in elevation tool that always fails makes the install fail);
- launcher login: the launcher's sign-in window against the platform simulator (started once, not counted).

    ./dev session python3 bench/idle_cpu.py [build/dev] [--rounds 3] [--policy both|default|never]

`--policy` picks the web view's rendering: `default` is what a user's desktop gets (WebKit's own choice,
composited through OpenGL, which on this display is Mesa's software renderer), `never` the tests' software
rendering without compositing (LAUNCHER_HARDWARE_ACCELERATION=never).
"""
import argparse
import json
import os
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

sys.dont_write_bytecode = True  # no __pycache__ beside the sources for the import below
from startup import LOGIN_READY, descendants, platform_services, wait_for_line

TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pids):
    """User and system time of the processes, all their threads, in seconds."""
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/stat") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])  # utime, stime
        except OSError:
            pass
    return total / TICKS


def rest_share(root, settle_s, window_s):
    """The share of one core that `root` and its descendants use over `window_s` seconds, from `settle_s`
    seconds on."""
    time.sleep(settle_s)
    before = cpu_seconds(descendants(root))
    time.sleep(window_s)
    return (cpu_seconds(descendants(root)) - before) / window_s


def fresh_env(home, extra):
    runtime = os.path.join(home, "run")
    os.makedirs(runtime, mode=0o700)
    return dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "data"), XDG_STATE_HOME=os.path.join(home, "state"),
                XDG_CACHE_HOME=os.path.join(home, "cache"), XDG_RUNTIME_DIR=runtime,
                LAUNCHER_REGISTRY_ROOT=os.path.join(home, "registry"), **extra)


def measure_direct(argv, extra_env, settle_s, window_s):
    home = tempfile.mkdtemp(prefix="idle-cpu-bench-")
    child = subprocess.Popen(argv, env=fresh_env(home, extra_env), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                             start_new_session=True)
    try:
        wait_for_line(child, b"page-ready", timeout_s=120)
        return rest_share(child.pid, settle_s, window_s)
    finally:
        os.killpg(child.pid, signal.SIGKILL)
        child.wait()
        subprocess.run(["rm", "-rf", home], check=False)


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def webdriver(port, method, path, body=None):
    data = json.dumps(body).encode() if body is not None else None
    request = urllib.request.Request(f"http://127.0.0.1:{port}{path}", data=data, method=method,
                                     headers={"Content-Type": "application/json"})
    try:
        with urllib.request.urlopen(request, timeout=120) as answer:
            return json.load(answer)["value"]
    except urllib.error.HTTPError as error:
        raise RuntimeError(f"WebKitWebDriver {method} {path}: {error.code} {error.read().decode(errors='replace')}")


FAIL_AN_INSTALL = """
const done = arguments[arguments.length - 1];
const active = () => document.querySelector(".panel--active")?.id;
const until = (test) => new Promise((resolve, reject) => {
  const started = Date.now();
  const poll = () => test() ? resolve() : Date.now() - started > 60000 ? reject("timed out in " + active()) : setTimeout(poll, 50);
  poll();
});
(async () => {
  await until(() => active() === "panel-home");
  for (;;) {
    document.getElementById("install-btn").click();
    await until(() => active() !== "panel-home");
    if (active() !== "panel-settings") break;
    // Pressed before the page's start calls had answered with the folder: again.
    document.getElementById("settings-cancel").click();
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  await until(() => active() === "panel-fail");
  return document.getElementById("fail-text").textContent;
})().then(done, (error) => done("error: " + error));
"""


def measure_installer_fail(installer, extra_env, settle_s, window_s):
    home = tempfile.mkdtemp(prefix="idle-cpu-bench-")
    port = free_port()
    env = fresh_env(home, dict(extra_env, INSTALLER_TEST_PKEXEC="/bin/false"))
    driver = subprocess.Popen(["WebKitWebDriver", f"--port={port}"], env=env, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        deadline = time.monotonic() + 60
        while True:
            try:
                webdriver(port, "GET", "/status")
                break
            except (OSError, RuntimeError):
                if time.monotonic() > deadline:
                    raise RuntimeError("WebKitWebDriver did not start")
                time.sleep(0.1)
        options = {"binary": installer, "args": ["--automation"]}
        session = webdriver(port, "POST", "/session",
                            {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": options}}})["sessionId"]
        shown = webdriver(port, "POST", f"/session/{session}/execute/async", {"script": FAIL_AN_INSTALL, "args": []})
        if not str(shown).startswith("安装失败"):
            raise RuntimeError(f"the installer did not reach its fail panel: {shown}")
        program = os.path.realpath(installer)
        roots = [pid for pid in descendants(driver.pid) if os.path.realpath(f"/proc/{pid}/exe") == program]
        if len(roots) != 1:
            raise RuntimeError(f"expected one installer process, found {roots}")
        return rest_share(roots[0], settle_s, window_s)
    finally:
        os.killpg(driver.pid, signal.SIGKILL)
        driver.wait()
        subprocess.run(["rm", "-rf", home], check=False)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default="build/dev")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--settle", type=float, default=12.0, help="seconds after the page is shown before counting")
    parser.add_argument("--window", type=float, default=10.0, help="seconds counted")
    parser.add_argument("--policy", choices=["both", "default", "never"], default="both")
    args = parser.parse_args()
    installer = os.path.abspath(os.path.join(args.build, "installer/setupvane"))
    launcher = os.path.abspath(os.path.join(args.build, "launcher/core/orvalesk-launcher"))
    policies = ["default", "never"] if args.policy == "both" else [args.policy]

    results = {}
    with platform_services(args.build) as authority:
        for policy in policies:
            extra = {"LAUNCHER_HARDWARE_ACCELERATION": "never"} if policy == "never" else {}
            scenarios = {
                "installer home": lambda: measure_direct(
                    [installer], dict(extra, LAUNCHER_REPORT_READY="#panel-home.panel--active"), args.settle, args.window),
                "installer fail": lambda: measure_installer_fail(installer, extra, args.settle, args.window),
                "launcher login": lambda: measure_direct(
                    [launcher], dict(extra, LAUNCHER_TEST_AUTHORITY_URL=authority, LAUNCHER_REPORT_READY=LOGIN_READY),
                    args.settle, args.window),
            }
            for _ in range(args.rounds):
                for name, measure in scenarios.items():
                    share = measure()
                    results.setdefault((policy, name), []).append(share)
                    print(f"{policy:7} {name:15} {share * 100:7.1f} % of one core", file=sys.stderr, flush=True)

    print(f"CPU at rest, {args.window:g} s counted from {args.settle:g} s after the page was shown, {args.rounds} rounds "
          "(share of one core: median, min to max)")
    for (policy, name), shares in results.items():
        print(f"  {policy:7} {name:15} {statistics.median(shares) * 100:7.1f} %   "
              f"({min(shares) * 100:.1f} to {max(shares) * 100:.1f})")


if __name__ == "__main__":
    main()
