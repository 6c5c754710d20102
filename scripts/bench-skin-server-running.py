#!/usr/bin/env python3
"""The running program's skin server beside nginx: bench-skin-server.sh --running.

tarnex --window (under the display the caller gives, the example bundle with
a 2 KiB and a 1 MiB file added to its external paths) serves the bundle's
folder; nginx (one worker, sendfile, the options of the benchmark program)
serves the same folder. tarnex and every process it starts, and nginx, run
on SERVER_CPU; wrk and the probe on CLIENT_CPUS. Each case runs ROUNDS
rounds of SECONDS seconds against both servers, the order alternating; the
table gives the medians of both rates and of their ratio (with its least and
greatest). Then the probe: one 2 KiB request at a time on a connection of its
own, every 5 ms, while wrk's 64 connections fetch the 1 MiB file; the median
and 90th percentile of the answer's time for each server.
"""
import os
import re
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

root, tarnex = sys.argv[1], sys.argv[2]
server_cpu = os.environ.get("SERVER_CPU", "6")
client_cpus = os.environ.get("CLIENT_CPUS", "7")
seconds = int(os.environ.get("TARNEX_BENCH_SECONDS", "5"))
rounds = int(os.environ.get("TARNEX_BENCH_ROUNDS", "5"))
FUTURE = "If-Modified-Since: Fri, 01 Jan 2100 00:00:00 GMT"
CASES = [("2 KiB", "/small.txt", None), ("1 MiB", "/large.bin", None), ("304", "/small.txt", FUTURE)]

work = tempfile.mkdtemp(prefix="bench-skin-running-")
processes = []


def end():
    for process in reversed(processes):
        if process.poll() is None:
            process.send_signal(signal.SIGTERM)
            try:
                process.wait(10)
            except subprocess.TimeoutExpired:
                process.kill()
    nginx_pid = os.path.join(work, "nginx", "nginx.pid")
    if os.path.exists(nginx_pid):
        try:
            os.kill(int(open(nginx_pid).read()), signal.SIGQUIT)
        except (OSError, ValueError):
            pass
    time.sleep(0.5)
    shutil.rmtree(work, ignore_errors=True)


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def bundle():
    app = os.path.join(work, "app")
    shutil.copytree(os.path.join(root, "examples", "bundle"), app)
    with open(os.path.join(app, "small.txt"), "w") as f:
        f.write("s" * 2048)
    with open(os.path.join(app, "large.bin"), "w") as f:
        f.write("l" * (1 << 20))
    import json
    path = os.path.join(app, "app.json")
    config = json.load(open(path))
    config.setdefault("webServer", {}).setdefault("externalPaths", []).extend(["/small.txt", "/large.bin"])
    # A name of its own: an example window open meanwhile is another
    # application, not the single instance this one would hand over to.
    config["name"] = "Skin Server Bench"
    json.dump(config, open(path, "w"), indent=2)
    return app


def start_nginx(folder):
    directory = os.path.join(work, "nginx")
    os.makedirs(os.path.join(directory, "tmp"))
    port = free_port()
    temp = os.path.join(directory, "tmp")
    conf = os.path.join(directory, "nginx.conf")
    with open(conf, "w") as f:
        f.write(("user root;\n" if os.geteuid() == 0 else "") +
                f"worker_processes 1;\nerror_log {directory}/error.log;\npid {directory}/nginx.pid;\n"
                "events { worker_connections 1024; }\nhttp {\n  access_log off;\n"
                f"  client_body_temp_path {temp};\n  proxy_temp_path {temp};\n  fastcgi_temp_path {temp};\n"
                f"  uwsgi_temp_path {temp};\n  scgi_temp_path {temp};\n"
                "  types { text/plain txt; application/json json; text/html html; }\n"
                "  default_type application/octet-stream;\n  sendfile on;\n"
                f"  server {{\n    listen 127.0.0.1:{port};\n    root {folder};\n"
                "    keepalive_requests 1000000; if_modified_since before;\n  }\n}\n")
    nginx = shutil.which("nginx") or "/usr/sbin/nginx"
    subprocess.run(["taskset", "-c", server_cpu, nginx, "-q", "-p", directory, "-c", conf], check=True)
    return port


def tree(pid):
    """The process and every process it started."""
    found, todo = [], [pid]
    while todo:
        current = todo.pop()
        found.append(current)
        try:
            for task in os.listdir(f"/proc/{current}/task"):
                with open(f"/proc/{current}/task/{task}/children") as f:
                    todo.extend(int(child) for child in f.read().split())
        except OSError:
            pass
    return found


def start_tarnex(folder):
    state = os.path.join(work, "state")
    env = dict(os.environ, XDG_STATE_HOME=state + "/state", XDG_DATA_HOME=state + "/data",
               XDG_CACHE_HOME=state + "/cache", LC_ALL="C.UTF-8", LANG="C.UTF-8")
    log = open(os.path.join(work, "tarnex.log"), "w")
    process = subprocess.Popen(["taskset", "-c", server_cpu, tarnex, f"--skin={folder}", "--window"], env=env,
                               stdout=log, stderr=subprocess.STDOUT)
    processes.append(process)
    # The skin server's port: the one the program listens on.
    for _ in range(300):
        if process.poll() is not None:
            sys.exit("bench-skin-server: tarnex ended: " + open(log.name).read()[-2000:])
        listing = subprocess.run(["ss", "-Htlnp"], capture_output=True, text=True).stdout
        for line in listing.splitlines():
            if f"pid={process.pid}," in line:
                match = re.search(r"127\.0\.0\.1:(\d+)", line)
                if match:
                    # The window's page settles first; its web view's
                    # processes (started meanwhile) go to the same processor.
                    time.sleep(3)
                    for pid in tree(process.pid):
                        subprocess.run(["taskset", "-a", "-p", "-c", server_cpu, str(pid)], capture_output=True)
                    return int(match.group(1))
        time.sleep(0.1)
    sys.exit("bench-skin-server: tarnex does not listen")


def wrk(port, path, header, connections):
    command = ["taskset", "-c", client_cpus, "wrk", f"-t{2 if connections > 1 else 1}", f"-c{connections}",
               f"-d{seconds}s", "--timeout", "5s"]
    if header:
        command += ["-H", header]
    output = subprocess.run(command + [f"http://127.0.0.1:{port}{path}"], capture_output=True, text=True).stdout
    rate = re.search(r"Requests/sec:\s+([\d.]+)", output)
    bad = re.search(r"Non-2xx or 3xx responses: (\d+)", output)
    errors = re.search(r"Socket errors: connect (\d+), read (\d+), write (\d+), timeout (\d+)", output)
    if rate is None or bad is not None:
        sys.exit(f"bench-skin-server: wrk failed on port {port}{path}:\n{output}")
    return float(rate.group(1)), sum(int(n) for n in errors.groups()) if errors else 0


def probe(port, stop, times):
    """One small request at a time on a connection of its own, every 5 ms."""
    os.sched_setaffinity(0, {int(cpu) for cpu in client_cpus.replace("-", ",").split(",")})
    connection = socket.create_connection(("127.0.0.1", port))
    request = f"GET /small.txt HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n".encode()
    while not stop.is_set():
        start = time.perf_counter()
        connection.sendall(request)
        data = b""
        total = None
        while total is None or len(data) < total:
            piece = connection.recv(65536)
            if not piece:
                return
            data += piece
            if total is None and b"\r\n\r\n" in data:
                head, _, _ = data.partition(b"\r\n\r\n")
                length = re.search(rb"(?i)content-length:\s*(\d+)", head)
                total = len(head) + 4 + (int(length.group(1)) if length else 0)
        times.append((time.perf_counter() - start) * 1000)
        time.sleep(0.005)
    connection.close()


def small_beside_large(port):
    times, stop = [], threading.Event()
    load = threading.Thread(target=wrk, args=(port, "/large.bin", None, 64))
    load.start()
    time.sleep(1)
    prober = threading.Thread(target=probe, args=(port, stop, times))
    prober.start()
    load.join()
    stop.set()
    prober.join()
    return times


def percentile(values, fraction):
    values = sorted(values)
    return values[min(len(values) - 1, int(fraction * len(values)))] if values else 0


try:
    folder = bundle()
    nginx_port = start_nginx(folder)
    ours_port = start_tarnex(folder)
    print(f"bench-skin-server --running: tarnex (pid {processes[0].pid}) and nginx on processor {server_cpu}, "
          f"wrk on {client_cpus}; {rounds} rounds of {seconds} s")
    print(f"{'case, connections':<22} {'tarnex req/s':>13} {'nginx req/s':>13} {'ratio':>7} {'(min-max)':>13} {'errors':>7}")
    for name, path, header in CASES:
        for connections in (1, 64):
            ours, theirs, ratios, errors = [], [], [], 0
            for round_ in range(rounds):
                order = [(ours, ours_port), (theirs, nginx_port)]
                if round_ % 2:
                    order.reverse()
                for into, port in order:
                    rate, failed = wrk(port, path, header, connections)
                    into.append(rate)
                    errors += failed
                ratios.append(ours[-1] / theirs[-1])
            print(f"{name + ', ' + str(connections):<22} {statistics.median(ours):>13,.0f} {statistics.median(theirs):>13,.0f} "
                  f"{statistics.median(ratios):>6.2f}x ({min(ratios):.2f}-{max(ratios):.2f}) {errors:>7}")
    ours = small_beside_large(ours_port)
    theirs = small_beside_large(nginx_port)
    if not ours or not theirs:
        sys.exit("bench-skin-server: a probe got no answer")
    ratio = percentile(ours, 0.5) / percentile(theirs, 0.5)
    print(f"a 2 KiB request beside 64 fetching 1 MiB: tarnex median {percentile(ours, 0.5):.2f} ms "
          f"(p90 {percentile(ours, 0.9):.2f}), nginx median {percentile(theirs, 0.5):.2f} ms "
          f"(p90 {percentile(theirs, 0.9):.2f}); {ratio:.2f}x; {len(ours)} and {len(theirs)} probes")
finally:
    end()
