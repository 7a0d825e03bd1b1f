#!/usr/bin/env python3
"""Idle keep-alive connections against one server process.

    idle_connections.py PORT PID COUNT PATH

Opens COUNT connections from 127.0.0.2 to 127.0.0.254 (so that a per-address
limit of the server is not what is measured), sends one request on each and
reads its answer, so every connection is a kept-alive idle one. Then reports
the server's resident size before and after, its thread count, and the time
a new client from 127.0.0.1 needs for one request (connect, GET, whole
answer), 200 times, as p50, p99 and max. Fails when a connection is closed or
an answer is not 200.
"""
import socket
import statistics
import sys
import time


def status(pid, key):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return -1


def get(sock, path):
    sock.sendall(f"GET {path} HTTP/1.1\r\nHost: bench\r\n\r\n".encode())
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(65536)
        if not chunk:
            raise RuntimeError("closed before the answer")
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    status_line = head.split(b"\r\n")[0]
    if b" 200 " not in status_line:
        raise RuntimeError(f"answer {status_line!r}")
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value)
    while len(body) < length:
        chunk = sock.recv(65536)
        if not chunk:
            raise RuntimeError("closed in the body")
        body += chunk


def main():
    port, pid, count, path = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
    rss0, threads0 = status(pid, "VmRSS"), status(pid, "Threads")
    conns = []
    for i in range(count):
        s = socket.socket()
        s.bind((f"127.0.0.{2 + i % 253}", 0))
        s.connect(("127.0.0.1", port))
        get(s, path)
        conns.append(s)
    time.sleep(1.0)
    rss1, threads1 = status(pid, "VmRSS"), status(pid, "Threads")
    times = []
    for _ in range(200):
        t0 = time.perf_counter()
        with socket.create_connection(("127.0.0.1", port)) as s:
            get(s, path)
        times.append((time.perf_counter() - t0) * 1000)
    # Every idle connection must still be open (not closed by the server).
    for s in conns[:: max(1, count // 100)]:
        s.setblocking(False)
        try:
            if s.recv(1) == b"":
                raise RuntimeError("an idle connection was closed")
        except BlockingIOError:
            pass
    times.sort()
    print(
        f"{count} idle: resident {rss0 / 1024:.1f} -> {rss1 / 1024:.1f} MB (+{(rss1 - rss0) / 1024:.1f} MB), "
        f"threads {threads0} -> {threads1}, new client p50 {statistics.median(times):.2f} ms, "
        f"p99 {times[int(len(times) * 0.99) - 1]:.2f} ms, max {times[-1]:.2f} ms"
    )
    for s in conns:
        s.close()


if __name__ == "__main__":
    main()
