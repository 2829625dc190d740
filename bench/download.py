#!/usr/bin/env python3
"""Download speed of the launcher's engine against aria2c, curl and the floors set by hashing and the disk.

Serves random payloads from nginx on 127.0.0.1 and fetches them, side by side in every round, into each
folder. The order of the tools turns by one every round and is reversed every other round, because single
runs on a shared machine swing widely; each round prints its own ratios and the table gives the medians.

Scenarios (all by default):
  large   one file (default 1 GiB, 16 MiB pieces with piece hashes): the engine (download_engine_bench:
          from start_download to the completed event, the platform simulator in that process signing
          addresses that point at nginx), `aria2c -x4 -s4`, single-stream curl, and the floors: SHA-256 of
          the same file on one core (`openssl dgst -sha256`), `dd conv=fdatasync` of the same size, and curl
          followed by `sync -d` of its file.
  pieces  the same file with 16 MiB and with 32 MiB pieces (above 16 MiB the engine streams a piece to its
          place instead of holding it in memory).
  many    many small files (default 200 of 1 MiB): the engine (download_many_bench: every file's
          description and signed address from the simulator, the bytes from nginx; all started at once, the
          engine runs two jobs side by side; --from-page starts them together on the command workers, as
          the page's calls arrive) against `aria2c -i list -j2 -x4`.

    python3 bench/download.py [--build build/dev] [--rounds 5] [--mib 1024] [--files 200] [--file-kib 1024]
                              [--one-by-one] [--from-page]
                              [--scenario large --scenario many ...] [folder ...]

Folders default to /var/tmp (a disk) and /dev/shm (tmpfs). Needs the Debian packages aria2 and nginx-light
(`--install` installs them with apt-get; they are not test dependencies). A `sync` before every run keeps
one tool's write-back out of the next one's figures. The engine flushes its pieces before it records them
and the file's folder after the rename; aria2c flushes each file once at its end (one fsync a file); curl
never flushes.
"""
import argparse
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

MIB = 1024 * 1024


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def make_payload(path, size, piece_sizes):
    """Writes random bytes; gives the file's SHA-256 and its piece hashes for every piece size."""
    digest = hashlib.sha256()
    pieces = {p: [] for p in piece_sizes}
    partial = {p: hashlib.sha256() for p in piece_sizes}
    block_size = min(piece_sizes)  # every piece size is a multiple of the smallest
    with open(path, "wb") as out:
        written = 0
        while written < size:
            block = os.urandom(min(block_size, size - written))
            out.write(block)
            digest.update(block)
            written += len(block)
            for p in piece_sizes:
                partial[p].update(block)
                if written % p == 0 or written == size:
                    pieces[p].append(partial[p].hexdigest())
                    partial[p] = hashlib.sha256()
    os.chmod(path, 0o644)
    return digest.hexdigest(), pieces


class Nginx:
    """nginx on a free port serving `payload` for every /assets/ path (what the simulator signs) and as
    /payload.bin."""

    def __init__(self, work, payload):
        self.work = work
        self.port = free_port()
        self.origin = f"http://127.0.0.1:{self.port}"
        tmp = os.path.join(work, "nginx-tmp")
        for name in ("body", "proxy", "fastcgi", "uwsgi", "scgi"):
            os.makedirs(os.path.join(tmp, name), exist_ok=True)
        conf = os.path.join(work, "nginx.conf")
        with open(conf, "w") as out:
            out.write(f"""daemon off;
worker_processes auto;
pid {work}/nginx.pid;
error_log {work}/nginx-error.log;
events {{ worker_connections 1024; }}
http {{
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 100000;
  client_body_temp_path {tmp}/body;
  proxy_temp_path {tmp}/proxy;
  fastcgi_temp_path {tmp}/fastcgi;
  uwsgi_temp_path {tmp}/uwsgi;
  scgi_temp_path {tmp}/scgi;
  server {{
    listen 127.0.0.1:{self.port};
    root {os.path.dirname(payload)};
    location / {{ rewrite ^ /{os.path.basename(payload)} break; }}
  }}
}}
""")
        self.server = subprocess.Popen(["nginx", "-c", conf, "-p", work], stderr=subprocess.DEVNULL)
        for _ in range(200):
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=0.1):
                    return
            except OSError:
                time.sleep(0.05)
        self.stop()
        sys.exit("nginx did not start")

    def url(self, name):
        return f"{self.origin}/assets/{name}?expires=0&signature=x"

    def stop(self):
        self.server.terminate()
        self.server.wait()


def run_measured(argv):
    """Wall seconds, CPU seconds and peak RSS (KiB) of one child process, and its output. GNU time measures
    the child itself (a child forked from this interpreter would count the interpreter's memory)."""
    with tempfile.NamedTemporaryFile("r") as figures:
        started = time.perf_counter()
        child = subprocess.run(["/usr/bin/time", "-o", figures.name, "-f", "%U %S %M"] + argv, capture_output=True)
        wall = time.perf_counter() - started
        if child.returncode != 0:
            sys.exit(f"{argv[0]} failed: {child.stderr.decode(errors='replace')}")
        user, system, rss = figures.read().split()[-3:]
    return {"seconds": wall, "cpu": float(user) + float(system), "rss": int(rss)}, child.stdout


def load():
    return "load average {:.1f} {:.1f} {:.1f}".format(*os.getloadavg())


def run_rounds(rounds, tools, target, prepare=None):
    """Runs every tool once a round into an emptied `target`; gives name -> list of figures."""
    results = {name: [] for name, _ in tools}
    for round_index in range(rounds):
        shift = round_index % len(tools)
        order = tools[shift:] + tools[:shift]
        if round_index % 2 == 1:
            order.reverse()
        for name, tool in order:
            shutil.rmtree(target, ignore_errors=True)
            os.makedirs(target)
            if prepare:
                prepare(name)
            # Every tool starts with nothing left to write back from the one before.
            os.sync()
            results[name].append(tool())
    shutil.rmtree(target, ignore_errors=True)
    return results


def print_table(results, unit, scale, base, extra=()):
    median = lambda name, key: statistics.median(r[key] for r in results[name])
    print(f"{'':22} {unit:>9} {'vs ' + base:>14} {'CPU s':>7} {'peak MiB':>9} {'highest':>8}")
    for name in results:
        seconds = median(name, "seconds")
        print(f"{name:22} {seconds * scale:9.2f} {seconds / median(base, 'seconds'):14.2f} "
              f"{median(name, 'cpu'):7.2f} {median(name, 'rss') / 1024:9.0f} "
              f"{max(r['rss'] for r in results[name]) / 1024:8.0f}")
    for line in extra:
        print(line)


def print_round_ratios(results, pairs):
    rounds = len(next(iter(results.values())))
    for a, b in pairs:
        ratios = [results[a][i]["seconds"] / results[b][i]["seconds"] for i in range(rounds)]
        print(f"per round {a} / {b}: " + ", ".join(f"{r:.2f}" for r in ratios)
              + f"  (median {statistics.median(ratios):.2f}, worst {max(ratios):.2f})")


def scenario_large(args, work, folder, tmpfs, piece_runs):
    size = args.mib * MIB
    payload = os.path.join(work, "www-large", "payload.bin")
    target = tempfile.mkdtemp(prefix="download-bench-target-", dir=folder)
    out = os.path.join(target, "payload.bin")

    def engine(piece):
        def run():
            figures, stdout = run_measured([args.engine_bench, nginx.origin, str(size), large["sha256"],
                                            large["hashes"][piece], target, str(piece)])
            report = json.loads(stdout)
            # From start_download to the completed event: without the process's and simulator's set-up.
            figures.update(seconds=report["seconds"], transfer=report["transfer_seconds"],
                           verify=report["verify_seconds"])
            return figures
        return run

    def aria2c():
        return run_measured(["aria2c", "-x4", "-s4", "-q", "--allow-overwrite=true", "-d", target, "-o",
                             "payload.bin", nginx.url("f1")])[0]

    def curl():
        return run_measured(["curl", "-s", "-o", out, nginx.url("f1")])[0]

    def curl_sync():
        return run_measured(["sh", "-c", 'curl -s -o "$1" "$2" && sync -d "$1"', "sh", out, nginx.url("f1")])[0]

    def dd():
        return run_measured(["dd", "if=/dev/zero", f"of={out}", f"bs={16 * MIB}", f"count={size // (16 * MIB)}",
                             "conv=fdatasync", "status=none"])[0]

    def sha256():
        return run_measured(["openssl", "dgst", "-sha256", out])[0]

    def prepare(name):
        if name == "sha256 (1 core)":
            shutil.copyfile(payload, out)  # the same file, in the page cache as the download leaves it

    large = args.large
    nginx = Nginx(work, payload)
    try:
        if not piece_runs:
            tools = [("engine", engine(16 * MIB)), ("aria2c -x4 -s4", aria2c), ("curl", curl),
                     ("sha256 (1 core)", sha256)]
            if not tmpfs:
                tools += [("dd conv=fdatasync", dd), ("curl + sync -d", curl_sync)]
            floor = "sha256 (1 core)" if tmpfs else "dd conv=fdatasync"
            print(f"{args.mib} MiB into {folder}, {args.rounds} rounds, {load()}")
            results = run_rounds(args.rounds, tools, target, prepare)
            median = lambda key: statistics.median(r[key] for r in results["engine"])
            print_table(results, "seconds", 1, floor, [
                f"engine split: transfer to the last recorded piece {median('transfer'):.2f} s, then the rest of "
                f"the whole-file hash and the rename {median('verify'):.2f} s"])
            print_round_ratios(results, [("engine", floor), ("engine", "aria2c -x4 -s4")])
        else:
            tools = [("engine, 16 MiB pieces", engine(16 * MIB)), ("engine, 32 MiB pieces", engine(32 * MIB))]
            print(f"{args.mib} MiB into {folder} with 16 and 32 MiB pieces, {args.rounds} rounds, {load()}")
            results = run_rounds(args.rounds, tools, target)
            print_table(results, "seconds", 1, "engine, 16 MiB pieces")
            print_round_ratios(results, [("engine, 32 MiB pieces", "engine, 16 MiB pieces")])
    finally:
        nginx.stop()
        shutil.rmtree(target, ignore_errors=True)
    print(load())
    print()


def scenario_many(args, work, folder):
    payload = os.path.join(work, "www-many", "small.bin")
    target = tempfile.mkdtemp(prefix="download-bench-many-", dir=folder)
    nginx = Nginx(work, payload)
    listing = os.path.join(work, "many.txt")
    with open(listing, "w") as out:
        for i in range(args.files):
            out.write(f"{nginx.url(f'f{i}')}\n  out=f{i}.bin\n")

    def engine(extra):
        def run():
            figures, stdout = run_measured([args.many_bench, os.path.join(target, "engine"), str(args.files),
                                            "--payload", payload, "--asset-origin", nginx.origin] + extra)
            # From the first start_download to the last job's end: without the set-up of the simulator's
            # releases (its CPU time and memory still count).
            figures["seconds"] = json.loads(stdout)["seconds"]
            return figures
        return run

    def aria2c():
        return run_measured(["aria2c", "-i", listing, "-j2", "-x4", "-q", "--allow-overwrite=true", "-d", target])[0]

    tools = [("engine", engine([])), ("aria2c -i -j2 -x4", aria2c)]
    if args.one_by_one:
        tools.append(("engine, one by one", engine(["--one-by-one"])))
    if args.from_page:
        tools.append(("engine, from the page", engine(["--from-page"])))
    try:
        print(f"{args.files} files of {args.file_kib} KiB into {folder}, {args.rounds} rounds, {load()}")
        results = run_rounds(args.rounds, tools, target)
        print_table(results, "ms a file", 1000 / args.files, "aria2c -i -j2 -x4")
        pairs = [(name, "aria2c -i -j2 -x4") for name, _ in tools if name.startswith("engine")]
        print_round_ratios(results, pairs)
    finally:
        nginx.stop()
        shutil.rmtree(target, ignore_errors=True)
    print(load())
    print()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("folders", nargs="*", default=["/var/tmp", "/dev/shm"])
    parser.add_argument("--build", default="build/dev")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--mib", type=int, default=1024)
    parser.add_argument("--files", type=int, default=200)
    parser.add_argument("--file-kib", type=int, default=1024)
    parser.add_argument("--scenario", action="append", choices=["large", "pieces", "many"])
    parser.add_argument("--one-by-one", action="store_true", help="also run the engine's files one at a time")
    parser.add_argument("--from-page", action="store_true",
                        help="also start the engine's files all at once on the command workers, as the page does")
    parser.add_argument("--install", action="store_true", help="apt-get install aria2 and nginx-light first")
    args = parser.parse_args()
    scenarios = args.scenario or ["large", "pieces", "many"]
    if args.install:
        subprocess.run(["apt-get", "install", "-y", "-qq", "aria2", "nginx-light"], check=True)
    for tool in ("aria2c", "nginx", "openssl", "curl"):
        if shutil.which(tool) is None and shutil.which(tool, path="/usr/sbin:/usr/bin") is None:
            sys.exit(f"{tool} is missing: apt-get install aria2 nginx-light (or run with --install)")
    args.engine_bench = os.path.join(args.build, "bench", "download_engine_bench")
    args.many_bench = os.path.join(args.build, "bench", "download_many_bench")

    work = tempfile.mkdtemp(prefix="download-bench-", dir="/var/tmp")
    os.chmod(work, 0o755)
    try:
        if "large" in scenarios or "pieces" in scenarios:
            os.makedirs(os.path.join(work, "www-large"), mode=0o755)
            sha, pieces = make_payload(os.path.join(work, "www-large", "payload.bin"), args.mib * MIB,
                                       [16 * MIB, 32 * MIB])
            hashes = {}
            for piece, listed in pieces.items():
                hashes[piece] = os.path.join(work, f"pieces-{piece}.txt")
                with open(hashes[piece], "w") as out:
                    out.write("\n".join(listed) + "\n")
            args.large = {"sha256": sha, "hashes": hashes}
        if "many" in scenarios:
            os.makedirs(os.path.join(work, "www-many"), mode=0o755)
            make_payload(os.path.join(work, "www-many", "small.bin"), args.file_kib * 1024, [args.file_kib * 1024])
        os.sync()
        for folder in args.folders:
            tmpfs = subprocess.run(["stat", "-f", "-c", "%T", folder], capture_output=True, text=True).stdout.strip() == "tmpfs"
            if "large" in scenarios:
                scenario_large(args, work, folder, tmpfs, False)
            if "pieces" in scenarios:
                scenario_large(args, work, folder, tmpfs, True)
            if "many" in scenarios:
                scenario_many(args, work, folder)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
