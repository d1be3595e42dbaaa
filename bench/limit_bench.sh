#!/usr/bin/env bash
# Speed limits: `tvd get --limit-rate` against `aria2c --max-overall-download-limit` and
# `curl --limit-rate`, in one run, alternating, on an unthrottled loopback nginx. For each limit
# (256 KiB/s, 1 MiB/s, 4 MiB/s) and tool: the average rate from the first byte to the last, the
# highest one-second window after the first second (both against the limit), the CPU time, and the
# per-second series. Then two files under one overall limit: the share each got while both ran.
# The bytes are counted by a relay between the tool and nginx (see Counter), sampled every 100 ms; for
# tvd also as the program reads them from its sockets (/proc/PID/io rchar: it uses read(), the others
# recv(), which that count leaves out). The relay's figures include what the client's kernel buffers
# take in ahead of the program.
#   bench/limit_bench.sh [BUILD_DIR]
# SIZE (MiB, default 64) is the file's size; RATES="1M 4M" runs only the limits listed.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build}
SIZE=${SIZE:-64}
RATES=${RATES:-256K 1M 4M}
TVD=$BUILD/bin/tvd
PATH=$PATH:/usr/sbin
for tool in nginx aria2c curl python3; do
  command -v "$tool" >/dev/null 2>&1 || { echo "missing: $tool" >&2; exit 2; }
done
[ -x "$TVD" ] || { echo "build tvd first: $TVD" >&2; exit 2; }

WORK=$(mktemp -d /tmp/tvd-limit-bench.XXXXXX)
NGINX_PID=
cleanup() {
  [ -n "$NGINX_PID" ] && { kill "$NGINX_PID" 2>/dev/null || true; wait "$NGINX_PID" 2>/dev/null || true; }
  rm -rf "$WORK"
}
trap cleanup EXIT

PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
mkdir -p "$WORK/www" "$WORK/tmp" "$WORK/home"
USER_LINE=""
[ "$(id -u)" = 0 ] && USER_LINE="user root;"
cat >"$WORK/nginx.conf" <<CONF
worker_processes 1;
pid $WORK/nginx.pid;
error_log $WORK/error.log;
$USER_LINE
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $WORK/tmp/b; proxy_temp_path $WORK/tmp/p;
  fastcgi_temp_path $WORK/tmp/f; uwsgi_temp_path $WORK/tmp/u; scgi_temp_path $WORK/tmp/s;
  default_type application/octet-stream;
  sendfile on; keepalive_requests 10000;
  server { listen 127.0.0.1:$PORT; location /files/ { alias $WORK/www/; } }
}
CONF
head -c $((SIZE * 1024 * 1024)) /dev/urandom >"$WORK/www/a.bin"
cp "$WORK/www/a.bin" "$WORK/www/b.bin"
nginx -p "$WORK" -c "$WORK/nginx.conf" -g 'daemon off;' &
NGINX_PID=$!
for _ in $(seq 50); do (exec 3<>/dev/tcp/127.0.0.1/$PORT) 2>/dev/null && break; sleep 0.1; done

export WORK PORT TVD RATES
python3 - <<'PY'
import filecmp, os, shutil, socket, subprocess, threading, time

work, port, tvd = os.environ["WORK"], os.environ["PORT"], os.environ["TVD"]
url = lambda n: f"http://127.0.0.1:{counter.port}/files/{n}"
units = {"K": 1024, "M": 1024 * 1024}

def rate_of(text):
    return int(text[:-1]) * units[text[-1]]

class Counter:
    """A TCP relay in front of nginx that counts the bytes it hands to the client. recv() does not show
    in /proc/PID/io and page-cache writes not in a file's blocks, so every tool is measured here, the
    same way: once the client's socket buffer is full, the relay moves at the client's pace."""

    def __init__(self, upstream_port):
        self.count = 0
        self.lock = threading.Lock()
        self.upstream = upstream_port
        self.server = socket.create_server(("127.0.0.1", 0))
        self.port = self.server.getsockname()[1]
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        while True:
            c, _ = self.server.accept()
            # A small fixed send buffer (no autotuning): what the relay has handed over is, but for
            # this and the client's receive window, what the client has read.
            c.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 32768)
            u = socket.create_connection(("127.0.0.1", self.upstream))
            threading.Thread(target=self.pump, args=(c, u, False), daemon=True).start()
            threading.Thread(target=self.pump, args=(u, c, True), daemon=True).start()

    def pump(self, src, dst, counted):
        try:
            while True:
                data = src.recv(65536)
                if not data:
                    break
                dst.sendall(data)
                if counted:
                    with self.lock:
                        self.count += len(data)
        except OSError:
            pass
        for s in (src, dst):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def value(self):
        with self.lock:
            return self.count


counter = Counter(int(port))

def run(cmd, out_dir, env=None):
    """Runs cmd in out_dir, samples the bytes stored there every 100 ms."""
    shutil.rmtree(out_dir, ignore_errors=True)
    os.makedirs(out_dir)
    p = subprocess.Popen(cmd, cwd=out_dir, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    samples, t0 = [], time.monotonic()
    reads = []
    while p.poll() is None:
        now = time.monotonic() - t0
        samples.append((now, counter.value()))
        try:
            with open(f"/proc/{p.pid}/io") as f:
                reads.append((now, int(dict(l.split(": ") for l in f.read().splitlines())["rchar"])))
        except (OSError, KeyError, ValueError):
            pass
        time.sleep(0.1)
    samples.append((time.monotonic() - t0, counter.value()))
    run.reads = reads
    return samples

def cpu_of(cmd, out_dir, env=None):
    before = os.times()
    samples = run(cmd, out_dir, env)
    after = os.times()
    cpu = (after.children_user - before.children_user) + (after.children_system - before.children_system)
    return samples, cpu

def figures(samples, limit):
    base = samples[0][1] if samples else 0
    pts = [(t, b - base) for t, b in samples]
    total = pts[-1][1] if pts else 0
    first = next((t for t, b in pts if b > 64 * 1024), None)
    last = next((t for t, b in pts if b >= total - 16 * 1024), None)
    avg = (total - 64 * 1024) / (last - first) if first is not None and last and last > first else 0
    # The same from one second after the first byte: the sockets' buffers fill at once at the start.
    b1 = next((b for t, b in pts if first is not None and t >= first + 1), 0)
    t1 = next((t for t, b in pts if first is not None and t >= first + 1), 0)
    steady = (total - b1) / (last - t1) if last and last > t1 else 0
    # One-second windows after the first second of data.
    worst, series = 0, []
    for i, (t, b) in enumerate(pts):
        if first is None or t < first + 1:
            continue
        j = next((k for k in range(i, len(pts)) if pts[k][0] >= t + 1.0), None)
        if j is None:
            break
        worst = max(worst, (pts[j][1] - b) / (pts[j][0] - t))
    s = 0.0
    while first is not None and s + 1 <= pts[-1][0]:
        a = max((b for t, b in pts if t <= s), default=0)
        c = max((b for t, b in pts if t <= s + 1), default=0)
        series.append(round((c - a) / 1024))
        s += 1
    return avg, steady, worst, series

env = dict(os.environ, TVD_HOME=os.path.join(work, "home"), XDG_CONFIG_HOME=os.path.join(work, "home"))
src = os.path.join(work, "www", "a.bin")
print(f"file {os.path.getsize(src) // (1024 * 1024)} MiB, unthrottled nginx on 127.0.0.1")
for text in os.environ["RATES"].split():
    limit = rate_of(text)
    tools = [
        ("tvd", [tvd, "get", "--limit-rate", text, "--dir", ".", url("a.bin")], "a.bin"),
        ("aria2c", ["aria2c", "-q", "-x5", "-s5", "-k1M", "--file-allocation=none",
                    f"--max-overall-download-limit={text}", url("a.bin")], "a.bin"),
        ("curl", ["curl", "-s", "-o", "a.bin", "--limit-rate", text, url("a.bin")], "a.bin"),
    ]
    print(f"\nlimit {text} ({limit // 1024} KiB/s)")
    print(f"{'tool':8} {'average KiB/s':>14} {'avg/limit':>10} {'from 1 s on':>11} {'max 1 s window/limit':>21} {'CPU s':>7}")
    for name, cmd, out in tools:
        d = os.path.join(work, "out-" + name)
        samples, cpu = cpu_of(cmd, d, env)
        ok = filecmp.cmp(src, os.path.join(d, out), shallow=False)
        avg, steady, worst, series = figures(samples, limit)
        print(f"{name:8} {avg / 1024:14.1f} {avg / limit:10.3f} {steady / limit:11.3f} {worst / limit:21.2f} {cpu:7.2f}"
              f"{'' if ok else '  OUTPUT DIFFERS'}")
        print(f"         per second (KiB): {' '.join(map(str, series))}")
        if name == "tvd" and run.reads:
            # tvd reads its sockets with read(): the bytes as the program itself takes them in.
            avg, steady, worst, series = figures(run.reads, limit)
            print(f"{'  read()':8} {avg / 1024:14.1f} {avg / limit:10.3f} {steady / limit:11.3f} {worst / limit:21.2f}")
            print(f"         per second (KiB): {' '.join(map(str, series))}")

# Two files under one overall limit: the first to finish had the share size / (limit x its time) of
# what came in meanwhile; at an even share both end together and that is 0.5.
limit_text = "1M"
d = os.path.join(work, "out-two")
shutil.rmtree(d, ignore_errors=True)
os.makedirs(d)
t0 = time.monotonic()
p = subprocess.Popen([tvd, "get", "--limit-rate", limit_text, "--dir", ".", url("a.bin"), url("b.bin")], cwd=d,
                     env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
ends = {}
for line in p.stdout:
    ends[os.path.basename(line.strip())] = time.monotonic() - t0
p.wait()
size = os.path.getsize(src)
print(f"\ntwo files of {size // (1024 * 1024)} MiB, one overall limit of {limit_text}:")
for n, t in sorted(ends.items(), key=lambda x: x[1]):
    print(f"  {n} finished after {t:.1f} s")
if len(ends) == 2:
    t1 = min(ends.values())
    print(f"  first file's share while both ran: {size / (rate_of(limit_text) * t1):.3f} (0.5 is even)")
PY
