#!/usr/bin/env python3
"""Opens N keep-alive connections to HOST:PORT, sends one request on each, keeps them open,
and prints the server's resident memory before and after (VmRSS of PID)."""
import socket
import sys
import time


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def main():
    host, port, pid, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
    path = sys.argv[5] if len(sys.argv) > 5 else "/gate-token-get"
    request = (f"POST {path} HTTP/1.1\r\nHost: {host}\r\nContent-Length: 2\r\n\r\n{{}}").encode()
    before = rss_kib(pid)
    conns = []
    for _ in range(count):
        s = socket.create_connection((host, port))
        s.sendall(request)
        conns.append(s)
    for s in conns:
        s.settimeout(10)
        s.recv(65536)
    time.sleep(2)
    after = rss_kib(pid)
    print(f"rss_before_kib={before} rss_after_kib={after} "
          f"per_conn_kib={(after - before) / count:.2f}")
    for s in conns:
        s.close()


if __name__ == "__main__":
    main()
