"""Blocked answers through an HTTP proxy: CONNECT, TLS handshake, GET, read the 403 to its end.
usage: load.py PROXY_PORT CLIENTS SECONDS  ->  prints "answers_per_s p99_ms".
Each client starts requests for SECONDS; the rate divides the answers by the time until the last
client has finished its last request, so an answer that arrives late is not counted for free."""
import multiprocessing as mp, socket, ssl, sys, time

def worker(port, seconds, start, out):
    ctx = ssl.create_default_context()
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    lat, end = [], start + seconds
    while time.time() < end:
        t = time.perf_counter()
        s = socket.create_connection(("127.0.0.1", port))
        s.sendall(b"CONNECT blocked.test:443 HTTP/1.1\r\nHost: blocked.test:443\r\n\r\n")
        head = b""
        while not head.endswith(b"\r\n\r\n"):
            head += s.recv(1)
        t_s = ctx.wrap_socket(s, server_hostname="blocked.test")
        t_s.sendall(b"GET / HTTP/1.1\r\nHost: blocked.test\r\n\r\n")
        reply = b""
        try:
            while True:
                chunk = t_s.recv(65536)
                if not chunk:
                    break
                reply += chunk
                if b"</html>" in reply[-64:]:
                    break
        except (ssl.SSLError, ConnectionError):
            pass
        t_s.close()
        if b" 403 " in reply[:20]:
            lat.append(time.perf_counter() - t)
    out.put((lat, time.time()))

if __name__ == "__main__":
    port, clients, seconds = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3])
    q = mp.Queue()
    start = time.time() + 0.5  # every client process is up before the clock starts
    procs = [mp.Process(target=worker, args=(port, seconds, start, q)) for _ in range(clients)]
    for p in procs: p.start()
    results = [q.get() for _ in procs]
    for p in procs: p.join()
    lat = sorted(x for r in results for x in r[0])
    elapsed = max(r[1] for r in results) - start
    p99 = lat[int(len(lat) * 0.99) - 1] * 1000 if lat else float("nan")
    print(f"{len(lat) / elapsed:.1f} {p99:.2f}")
