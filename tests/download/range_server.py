#!/usr/bin/env python3
"""One file over HTTP/1.1 on 127.0.0.1, with range behaviours of real servers and CDNs that nginx
will not show on demand: replies capped at a number of bytes, ranges answered to the end of the file,
a file replaced while it is being fetched, a length no disk can hold.

Every request is logged as "+ method" when it arrives and as one line when its reply ends: method,
asked range ("-" for none), status, first-last byte sent ("-" for none), body bytes sent.
"""

import argparse
import email.utils
import http.server
import os
import re
import socketserver
import threading
import time

RANGE_RE = re.compile(r"^bytes=(\d+)-(\d*)$")
CHUNK = 64 * 1024


class State:
    def __init__(self, args):
        self.lock = threading.Lock()
        self.args = args
        # Versions of the file: (bytes of ranged replies sent before it is served, content, date).
        self.versions = []
        if args.file:
            self.versions.append((0, open(args.file, "rb").read()))
        total = 0
        for after, path in args.then or []:
            total += int(after)
            self.versions.append((total, open(path, "rb").read()))
        self.length = args.length if args.length else len(self.versions[0][1])
        self.pattern = bytes(((i * 131 + i // 251) & 0xFF) for i in range(65536))
        self.sent = 0  # body bytes of ranged GETs, over all replies
        self.replies = 0  # ranged GET replies so far
        self.log = open(args.log, "a", buffering=1) if args.log else None

    def version(self):
        with self.lock:
            k = 0
            for i, (after, _) in enumerate(self.versions):
                if self.sent >= after:
                    k = i
            return k

    def body(self, k, first, last):
        if self.versions:
            return self.versions[k][1][first : last + 1]
        return None  # generated in chunks

    def cap(self, first):
        caps = self.args.cap
        if not caps or first < self.args.cap_from:
            return None
        with self.lock:
            n = caps[self.replies % len(caps)]
            self.replies += 1
            return n

    def rate(self, first):
        if self.args.slow_below and first < self.args.slow_below[0]:
            return self.args.slow_below[1]
        return self.args.rate

    def write_log(self, line):
        if self.log:
            with self.lock:
                self.log.write(line + "\n")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    state = None

    def log_message(self, *args):
        pass

    def do_HEAD(self):
        self.answer(head=True)

    def do_GET(self):
        self.answer(head=False)

    def answer(self, head):
        st = self.state
        st.write_log("+ " + self.command)
        k = st.version()
        length = st.length
        asked = self.headers.get("Range")
        m = RANGE_RE.match(asked or "")
        date = email.utils.formatdate(946684800 + 86400 * k, usegmt=True)
        if not m:
            self.send_response(200)
            self.send_header("Content-Length", str(length))
            self.send_header("Last-Modified", date)
            self.send_header("Accept-Ranges", "bytes")
            self.end_headers()
            sent = 0 if head else self.send_body(k, 0, length - 1, None, False)
            st.write_log("%s - 200 - %d" % (self.command, sent))
            return
        first = int(m.group(1))
        last = int(m.group(2)) if m.group(2) else length - 1
        if first >= length:
            self.send_response(416)
            self.send_header("Content-Range", "bytes */%d" % length)
            self.send_header("Content-Length", "0")
            self.end_headers()
            st.write_log("%s %s 416 - 0" % (self.command, asked[6:]))
            return
        last = min(last, length - 1)
        if st.args.open_ended and (not head or st.args.open_head):
            last = length - 1
        if not head:
            cap = st.cap(first)
            if cap is not None:
                last = min(last, first + cap - 1)
        self.send_response(206)
        self.send_header("Content-Range", "bytes %d-%d/%d" % (first, last, length))
        self.send_header("Content-Length", str(last - first + 1))
        self.send_header("Last-Modified", date)
        self.send_header("Accept-Ranges", "bytes")
        self.end_headers()
        sent = 0 if head else self.send_body(k, first, last, st.rate(first), True)
        st.write_log("%s %s 206 %d-%d %d" % (self.command, asked[6:], first, last, sent))

    def send_body(self, k, first, last, rate, counted):
        st = self.state
        data = st.body(k, first, last)
        step = CHUNK if not rate else max(1, min(CHUNK, rate // 8))
        sent = 0
        at = first
        try:
            while at <= last:
                n = min(step, last - at + 1)
                if data is not None:
                    chunk = data[at - first : at - first + n]
                else:
                    off = at % 65536
                    chunk = (st.pattern[off:] + st.pattern * (n // 65536 + 1))[:n]
                self.wfile.write(chunk)
                sent += n
                at += n
                if counted:
                    with st.lock:
                        st.sent += n
                if rate:
                    time.sleep(n / rate)
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True
        return sent


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--file", help="the file's content")
    p.add_argument(
        "--then",
        nargs=2,
        action="append",
        metavar=("BYTES", "FILE"),
        help="a new version, served once BYTES more of ranged replies have been sent",
    )
    p.add_argument("--length", type=int, help="no file: this many bytes of a fixed pattern")
    p.add_argument(
        "--cap",
        type=lambda s: [int(x) for x in s.split(",")],
        help="ranged replies carry at most these many bytes, in turn",
    )
    p.add_argument("--cap-from", type=int, default=0, help="caps only for ranges from this byte on")
    p.add_argument("--open-ended", action="store_true", help="ranged GETs are answered to the end")
    p.add_argument("--open-head", action="store_true", help="... and so is a ranged HEAD")
    p.add_argument("--rate", type=int, default=0, help="bytes per second of every ranged reply")
    p.add_argument(
        "--slow-below",
        type=lambda s: [int(x) for x in s.split(":")],
        help="OFFSET:RATE: replies starting below OFFSET at RATE bytes per second",
    )
    p.add_argument("--log")
    args = p.parse_args()
    if not args.file and not args.length:
        p.error("--file or --length")
    Handler.state = State(args)
    server = Server(("127.0.0.1", args.port), Handler)
    server.serve_forever()


if __name__ == "__main__":
    main()
