#!/usr/bin/env python3
"""Start-up cost of the launcher against the floor of its stack.

Runs the launcher and bench/bare_webview (a bare GTK + WebKitGTK window showing the same embedded pages)
alternately, and measures for each run the time from starting the program to the page's first bridge
call, and the proportional memory (PSS) of the program with its web processes once the page is up.

    dbus-run-session -- xvfb-run -a -s "-screen 0 1280x800x24" python3 bench/startup.py [build/dev] [runs]
"""
import os
import signal
import statistics
import subprocess
import sys
import tempfile
import time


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


def run_once(program):
    home = tempfile.mkdtemp(prefix="startup-bench-")
    runtime = os.path.join(home, "run")
    os.makedirs(runtime, mode=0o700)
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "data"),
               XDG_STATE_HOME=os.path.join(home, "state"), XDG_RUNTIME_DIR=runtime,
               LAUNCHER_REPORT_FIRST_CALL="1", LAUNCHER_HARDWARE_ACCELERATION="never")
    started = time.perf_counter()
    child = subprocess.Popen([program], env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                             start_new_session=True)
    try:
        for line in child.stdout:
            if line.strip() == b"first-bridge-call":
                break
        else:
            raise RuntimeError(f"{program} ended before the page called the bridge")
        elapsed_ms = (time.perf_counter() - started) * 1000
        time.sleep(1.0)  # let the page settle before memory is read
        return elapsed_ms, pss_kib(child.pid)
    finally:
        os.killpg(child.pid, signal.SIGKILL)
        child.wait()
        subprocess.run(["rm", "-rf", home], check=False)


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build/dev"
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 10
    programs = {"launcher": os.path.join(build, "launcher/core/orvalesk-launcher"),
                "bare": os.path.join(build, "bench/bare_webview")}
    results = {name: [] for name in programs}
    for name, program in programs.items():  # warm the file cache once, unmeasured
        run_once(program)
    for _ in range(runs):
        for name, program in programs.items():
            results[name].append(run_once(program))
    summary = {}
    for name, samples in results.items():
        times = [t for t, _ in samples]
        memory = [m for _, m in samples]
        summary[name] = (statistics.median(times), statistics.median(memory))
        print(f"{name:9} first bridge call: median {summary[name][0]:7.1f} ms "
              f"(min {min(times):.1f}, max {max(times):.1f}); PSS median {summary[name][1] / 1024:6.1f} MiB")
    print(f"ratio launcher/bare: time {summary['launcher'][0] / summary['bare'][0]:.2f}, "
          f"memory {summary['launcher'][1] / summary['bare'][1]:.2f} (goal: at most 1.2 each)")


if __name__ == "__main__":
    main()
