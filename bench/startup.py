#!/usr/bin/env python3
"""Start-up cost of the launcher against the floor of its stack.

Runs the launcher and bench/bare_webview (a bare GTK + WebKitGTK window showing a one-line page) in
turns, the one that goes first changing every round, and measures for each run the time from starting the
program until its page is usable (for the launcher: the sign-in form with its button enabled, so the
platform's bootstrap has answered; for the bare window: its line is in the document), the page's own part
of that (from the start of its navigation, as the page's clock tells), and the proportional memory (PSS)
of the program with its web processes once the page is up. The launcher signs in against the
platform simulator, started once as a process of its own (not counted), and keeps its secrets in a
gnome-keyring-daemon of the benchmark's own.

    ./dev session python3 bench/startup.py [build/dev] [runs] [other]

`other` names a second launcher program (another build's, for a before and after) that takes its turn in
the same rounds.

It prints each round's times and ratios and the load average before and after, then the medians, and the
compressed sizes of the pages' script and style sheet as the launcher embeds them.
"""
import contextlib
import glob
import os
import re
import selectors
import signal
import statistics
import subprocess
import sys
import tempfile
import time

LOGIN_READY = ".login-form button[type=submit]:enabled"


def descendants(pid):
    found, queue = [], [pid]
    while queue:
        current = queue.pop()
        found.append(current)
        try:
            for task in os.listdir(f"/proc/{current}/task"):
                with open(f"/proc/{current}/task/{task}/children") as children:
                    queue.extend(int(child) for child in children.read().split())
        except OSError:
            pass
    return found


def pss_kib(pid):
    total = 0
    for member in descendants(pid):
        try:
            with open(f"/proc/{member}/smaps_rollup") as rollup:
                for line in rollup:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


def start_simulator(build):
    sim = subprocess.Popen([os.path.join(build, "tools/platform-sim/platform-sim"), "--demo"],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    for line in sim.stdout:
        found = re.search(r"listening on (\S+)", line)
        if found:
            return sim, found.group(1)
    raise RuntimeError("the simulator ended before it listened")


def start_keyring(home):
    """A Secret Service of its own for the launcher's credential and device key, with a temporary HOME, so
    the session bus never starts one in the caller's home."""
    runtime = os.path.join(home, "run")
    os.makedirs(runtime, mode=0o700)
    env = dict(os.environ, HOME=home, XDG_RUNTIME_DIR=runtime)
    keyring = subprocess.Popen(["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"],
                               env=env, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    keyring.stdin.write(b"bench-keyring")
    keyring.stdin.close()
    return keyring


@contextlib.contextmanager
def platform_services(build):
    """The platform simulator, whose address it gives, and a Secret Service of the benchmark's own, both ended
    afterwards."""
    keyring_home = tempfile.mkdtemp(prefix="startup-bench-keyring-")
    keyring = start_keyring(keyring_home)
    sim, authority = start_simulator(build)
    try:
        yield authority
    finally:
        sim.terminate()
        sim.wait()
        keyring.terminate()
        keyring.wait()
        subprocess.run(["rm", "-rf", keyring_home], check=False)


def wait_for_line(child, wanted, timeout_s):
    """Reads the child's output until the line `wanted` and answers the lines before it; fails when it ends
    or the time runs out first."""
    seen = []
    deadline = time.monotonic() + timeout_s
    pending = b""
    with selectors.DefaultSelector() as selector:
        selector.register(child.stdout, selectors.EVENT_READ)
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise RuntimeError(f"no {wanted.decode()} within {timeout_s} s")
            if not selector.select(left):
                continue
            chunk = os.read(child.stdout.fileno(), 4096)
            if not chunk:
                raise RuntimeError(f"the program ended before {wanted.decode()}")
            pending += chunk
            lines = pending.split(b"\n")
            pending = lines.pop()
            for line in lines:
                if line.strip() == wanted:
                    return seen
                seen.append(line.strip())


def run_once(program, extra_env):
    home = tempfile.mkdtemp(prefix="startup-bench-")
    runtime = os.path.join(home, "run")
    os.makedirs(runtime, mode=0o700)
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "data"),
               XDG_STATE_HOME=os.path.join(home, "state"), XDG_RUNTIME_DIR=runtime,
               LAUNCHER_HARDWARE_ACCELERATION="never", **extra_env)
    started = time.perf_counter()
    child = subprocess.Popen([program], env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                             start_new_session=True)
    try:
        before = wait_for_line(child, b"page-ready", timeout_s=120)
        elapsed_ms = (time.perf_counter() - started) * 1000
        # The page's own part (from its navigation on), where the program reports it.
        page_ms = next((float(line.split()[1]) for line in before if line.startswith(b"page-time ")), None)
        time.sleep(1.0)  # let the page settle before memory is read
        return elapsed_ms, pss_kib(child.pid), page_ms
    finally:
        os.killpg(child.pid, signal.SIGKILL)
        child.wait()
        subprocess.run(["rm", "-rf", home], check=False)


def load_average():
    return " ".join(f"{value:.1f}" for value in os.getloadavg()) + f" ({os.cpu_count()} cores)"


def page_asset_sizes(build):
    """Brotli sizes of the embedded script and style sheet, read from the generated asset table."""
    tables = glob.glob(os.path.join(build, "launcher/core/*_page_assets_table.cpp"))
    sizes = {}
    if not tables:
        return sizes
    with open(tables[0], encoding="utf-8") as table:
        text = table.read()
    for key, decoded, stored in re.findall(r"^// (/assets/\S+\.(?:js|css)): (\d+) bytes, (\d+) stored$", text, re.M):
        sizes[key] = (int(stored), int(decoded))
    return sizes


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build/dev"
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 10
    other = sys.argv[3] if len(sys.argv) > 3 else None
    with platform_services(build) as authority:
        launcher_env = {"LAUNCHER_TEST_AUTHORITY_URL": authority, "LAUNCHER_REPORT_READY": LOGIN_READY}
        programs = {"launcher": (os.path.join(build, "launcher/core/orvalesk-launcher"), launcher_env)}
        if other:
            programs["other"] = (other, launcher_env)
        programs["bare"] = (os.path.join(build, "bench/bare_webview"), {})
        launchers = [name for name in programs if name != "bare"]
        results = {name: [] for name in programs}
        for program, extra in programs.values():  # warm the file cache once, unmeasured
            run_once(program, extra)
        print(f"load average at the start: {load_average()}")
        names = list(programs)
        for round_index in range(runs):
            # The program that goes first changes every round, so none always starts on the caches and the
            # load that another left behind.
            shift = round_index % len(names)
            order = names[shift:] + names[:shift]
            for name in order:
                program, extra = programs[name]
                results[name].append(run_once(program, extra))
            bare = results["bare"][-1]
            figures = ", ".join(f"{name} {results[name][-1][0]:6.1f} ms" +
                                (f" (page {results[name][-1][2]:.1f})" if results[name][-1][2] is not None else "")
                                for name in names)
            ratios = ", ".join(f"{name}/bare time {results[name][-1][0] / bare[0]:.2f} memory {results[name][-1][1] / bare[1]:.2f}"
                               for name in launchers)
            print(f"round {round_index + 1:2} ({order[0]} first): {figures}; {ratios}", flush=True)
        print(f"load average at the end: {load_average()}")
    summary = {}
    for name, samples in results.items():
        times = [t for t, _, _ in samples]
        memory = [m for _, m, _ in samples]
        page = [p for _, _, p in samples if p is not None]
        summary[name] = (statistics.median(times), statistics.median(memory))
        own = f"; the page's own part median {statistics.median(page):6.1f} ms" if page else ""
        print(f"{name:9} page usable: median {summary[name][0]:7.1f} ms "
              f"(min {min(times):.1f}, max {max(times):.1f}); PSS median {summary[name][1] / 1024:6.1f} MiB{own}")
    for name in launchers:
        round_ratios = [t / b for (t, _, _), (b, _, _) in zip(results[name], results["bare"])]
        print(f"ratio {name}/bare: time {summary[name][0] / summary['bare'][0]:.2f} (median of the rounds' ratios "
              f"{statistics.median(round_ratios):.2f}), memory {summary[name][1] / summary['bare'][1]:.2f} "
              f"(goal: time at most 1.2, memory at most 1.25)")
    for key, (stored, decoded) in sorted(page_asset_sizes(build).items()):
        print(f"{key}: {stored / 1024:.1f} KiB brotli ({decoded / 1024:.1f} KiB)")


if __name__ == "__main__":
    main()
