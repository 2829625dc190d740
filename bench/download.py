#!/usr/bin/env python3
"""Download throughput of the launcher's engine against aria2c and curl.

Serves one file from nginx on 127.0.0.1 and fetches it, side by side in one run and in alternating order,
with the engine (bench/download_engine_bench: from start_download to the completed event, with the
simulator handing out addresses that point at nginx), with `aria2c -x4 -s4` and with single-stream curl,
each into the same folder. Reports medians of wall time, throughput, CPU time and peak memory, and the
engine's split between transfer and the final whole-file hash.

    python3 bench/download.py [build/dev] [runs] [MiB] [folder...]

Needs the Debian packages aria2 and nginx-light (installed by hand; they are not test dependencies). Each
folder (default /var/tmp and /dev/shm) gets a table of its own. The engine flushes every piece to the disk
before it records it, the other two never flush, so a disk folder shows that cost and a memory folder
(tmpfs, where a flush costs nothing) shows transfer and verification alone. A `sync` before every run keeps
one tool's write-back out of the next one's figures.
"""
import hashlib
import json
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

PIECE = 16 * 1024 * 1024


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def make_payload(path, size):
    digest, pieces = hashlib.sha256(), []
    with open(path, "wb") as out:
        left = size
        while left:
            block = os.urandom(min(PIECE, left))
            out.write(block)
            digest.update(block)
            pieces.append(hashlib.sha256(block).hexdigest())
            left -= len(block)
    return digest.hexdigest(), pieces


def start_nginx(work, port):
    conf = os.path.join(work, "nginx.conf")
    for name in ("body", "proxy", "fastcgi", "uwsgi", "scgi"):
        os.makedirs(os.path.join(work, "nginx-tmp", name), exist_ok=True)
    tmp = os.path.join(work, "nginx-tmp")
    with open(conf, "w") as out:
        out.write(f"""daemon off;
worker_processes auto;
pid {work}/nginx.pid;
error_log {work}/nginx-error.log;
events {{ worker_connections 256; }}
http {{
  access_log off;
  sendfile on;
  tcp_nopush on;
  client_body_temp_path {tmp}/body;
  proxy_temp_path {tmp}/proxy;
  fastcgi_temp_path {tmp}/fastcgi;
  uwsgi_temp_path {tmp}/uwsgi;
  scgi_temp_path {tmp}/scgi;
  server {{
    listen 127.0.0.1:{port};
    root {work}/www;
    location /assets/ {{ rewrite ^ /payload.bin break; }}
  }}
}}
""")
    server = subprocess.Popen(["nginx", "-c", conf, "-p", work], stderr=subprocess.DEVNULL)
    for _ in range(200):
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.1):
                return server
        except OSError:
            time.sleep(0.05)
    server.kill()
    sys.exit("nginx did not start")


def run_measured(argv):
    """Wall seconds, CPU seconds and peak RSS (KiB) of one child process, and its output. GNU time measures
    the child itself (a child forked from this interpreter would count the interpreter's memory)."""
    with tempfile.NamedTemporaryFile("r") as figures:
        started = time.perf_counter()
        child = subprocess.run(["/usr/bin/time", "-o", figures.name, "-f", "%U %S %M"] + argv, capture_output=True)
        wall = time.perf_counter() - started
        if child.returncode != 0:
            sys.exit(f"{argv[0]} failed: {child.stderr.decode(errors='replace')}")
        user, system, rss = figures.read().split()
    return wall, float(user) + float(system), int(rss), child.stdout


def compare(runs, size, engine_bench, origin, url, digest, hashes, target):
    def engine():
        _, cpu, rss, out = run_measured([engine_bench, origin, str(size), digest, hashes, target])
        report = json.loads(out)
        return {"seconds": report["seconds"], "cpu": cpu, "rss": rss, "transfer": report["transfer_seconds"],
                "verify": report["verify_seconds"]}

    def aria2c():
        wall, cpu, rss, _ = run_measured(["aria2c", "-x4", "-s4", "-q", "--allow-overwrite=true", "-d", target,
                                          "-o", "payload.bin", url])
        return {"seconds": wall, "cpu": cpu, "rss": rss}

    def curl():
        wall, cpu, rss, _ = run_measured(["curl", "-s", "-o", os.path.join(target, "payload.bin"), url])
        return {"seconds": wall, "cpu": cpu, "rss": rss}

    tools = [("engine", engine), ("aria2c -x4 -s4", aria2c), ("curl", curl)]
    results = {name: [] for name, _ in tools}
    try:
        for round_index in range(runs):
            order = tools[round_index % len(tools):] + tools[:round_index % len(tools)]
            for name, tool in order:
                shutil.rmtree(target, ignore_errors=True)
                os.makedirs(target)
                # Every tool starts with nothing left to write back from the one before.
                os.sync()
                results[name].append(tool())
    finally:
        shutil.rmtree(target, ignore_errors=True)

    mib = size / (1024 * 1024)
    median = lambda name, key: statistics.median(r[key] for r in results[name])
    aria_rate = mib / median("aria2c -x4 -s4", "seconds")
    print(f"{mib:.0f} MiB from nginx on 127.0.0.1 into {os.path.dirname(target)}, median of {runs} runs")
    print(f"{'':16} {'seconds':>8} {'MiB/s':>8} {'vs aria2c':>9} {'CPU s':>7} {'peak MiB':>9}")
    for name, _ in tools:
        rate = mib / median(name, "seconds")
        print(f"{name:16} {median(name, 'seconds'):8.2f} {rate:8.0f} {rate / aria_rate:9.2f} "
              f"{median(name, 'cpu'):7.2f} {median(name, 'rss') / 1024:9.0f}")
    print(f"engine split: transfer to the last recorded piece {median('engine', 'transfer'):.2f} s, then the rest "
          f"of the whole-file hash and the rename {median('engine', 'verify'):.2f} s")
    engine_runs = ", ".join(f"{r['seconds']:.2f}" for r in results["engine"])
    print(f"engine runs (s): {engine_runs}")
    print()


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build/dev"
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    size = (int(sys.argv[3]) if len(sys.argv) > 3 else 1024) * 1024 * 1024
    folders = sys.argv[4:] or ["/var/tmp", "/dev/shm"]
    engine_bench = os.path.join(build, "bench", "download_engine_bench")

    work = tempfile.mkdtemp(prefix="download-bench-", dir="/var/tmp")
    os.chmod(work, 0o755)
    os.makedirs(os.path.join(work, "www"), mode=0o755)
    payload = os.path.join(work, "www", "payload.bin")
    digest, pieces = make_payload(payload, size)
    os.chmod(payload, 0o644)
    os.sync()
    hashes = os.path.join(work, "pieces.txt")
    with open(hashes, "w") as out:
        out.write("\n".join(pieces) + "\n")
    port = free_port()
    origin = f"http://127.0.0.1:{port}"
    url = f"{origin}/assets/f1?expires=0&signature=x"
    nginx = start_nginx(work, port)
    try:
        for folder in folders:
            target = tempfile.mkdtemp(prefix="download-bench-target-", dir=folder)
            compare(runs, size, engine_bench, origin, url, digest, hashes, target)
    finally:
        nginx.terminate()
        nginx.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
