"""Robustness of a proxy under stalled clients: STALLED connections each send a CONNECT for a
blocked host, take the tunnel and then only half a ClientHello. Meanwhile a health client asks for
a blocked plain-HTTP page again and again.
usage: stall.py PROXY_PORT PROXY_PID STALLED SETTLE_SECONDS
prints one line: "held N  health_p99_ms X  health_failed F  rss_idle_kib A  rss_peak_kib B  rss_after_kib C"
held: stalled connections the proxy had accepted (descriptors it held) at the peak; the RSS figures
are the proxy's before, at the peak and SETTLE_SECONDS after the stalled clients went away."""
import os, resource, socket, sys, threading, time

HALF_HELLO = bytes.fromhex("1603010200010001fc0303") + b"\x00" * 32  # a ClientHello cut short


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def sockets_of(pid):
    n = 0
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            n += os.readlink(f"/proc/{pid}/fd/{fd}").startswith("socket:")
        except OSError:
            pass
    return n


def ask(port, timeout=5, request=b"GET / HTTP/1.1\r\nHost: blocked.test\r\n\r\n", expect=b" 403 "):
    """Seconds until the whole answer to one request (by default the proxy's block answer to a
    plain-HTTP request), or None when it did not come whole."""
    t = time.perf_counter()
    try:
        s = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        s.sendall(request)
        reply = b""
        while True:
            chunk = s.recv(4096)
            if not chunk:
                break
            reply += chunk
        s.close()
    except OSError:
        return None
    return time.perf_counter() - t if expect in reply[:20] else None


def connect_silently(port):
    """A socket whose connection to the proxy is under way, without waiting for it; it sends
    nothing. Raises OSError when the connection cannot even be begun."""
    s = socket.socket()
    s.setblocking(False)
    try:
        s.connect(("127.0.0.1", port))
    except BlockingIOError:
        pass
    except OSError:
        s.close()
        raise
    return s


def summary(latencies):
    """The p99 in milliseconds of the answered requests, how many failed and how many were
    answered."""
    ok = sorted(x for x in latencies if x is not None)
    p99 = ok[max(0, int(len(ok) * 0.99) - 1)] * 1000 if ok else float("nan")
    return p99, len(latencies) - len(ok), len(ok)


def health(port, stop, out):
    while not stop.is_set():
        out.append(ask(port))
        time.sleep(0.01)


def main():
    port, pid, stalled, settle = (int(a) for a in sys.argv[1:5])
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    idle = rss_kib(pid)
    base_sockets = sockets_of(pid)
    conns = []
    for _ in range(stalled):
        conns.append(connect_silently(port))
    time.sleep(0.5)
    for s in conns:
        try:
            s.setblocking(True)
            s.settimeout(0.05)
            s.sendall(b"CONNECT blocked.test:443 HTTP/1.1\r\nHost: blocked.test:443\r\n\r\n")
            s.recv(64)
            s.sendall(HALF_HELLO)
        except OSError:
            pass
    stop, lat = threading.Event(), []
    t = threading.Thread(target=health, args=(port, stop, lat))
    t.start()
    peak, held = idle, 0
    for _ in range(30):  # three seconds under load
        peak = max(peak, rss_kib(pid))
        held = max(held, sockets_of(pid) - base_sockets)
        time.sleep(0.1)
    stop.set()
    t.join()
    for s in conns:
        s.close()
    time.sleep(settle)
    after = rss_kib(pid)
    p99, failed, _ = summary(lat)
    print(f"held {held}  health_p99_ms {p99:.2f}  health_failed {failed}  rss_idle_kib {idle}  "
          f"rss_peak_kib {peak}  rss_after_kib {after}")


if __name__ == "__main__":
    main()
