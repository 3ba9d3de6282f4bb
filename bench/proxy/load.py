"""Blocked answers through an HTTP proxy: CONNECT, TLS handshake, GET, read the 403 to its end.
usage: load.py PROXY_PORT CLIENTS SECONDS  ->  prints "answers_per_s p99_ms"."""
import multiprocessing as mp, socket, ssl, sys, time

def worker(port, seconds, out):
    ctx = ssl.create_default_context()
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    lat, end = [], time.time() + seconds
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
    out.put(lat)

if __name__ == "__main__":
    port, clients, seconds = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3])
    q = mp.Queue()
    procs = [mp.Process(target=worker, args=(port, seconds, q)) for _ in range(clients)]
    for p in procs: p.start()
    lat = sorted(x for _ in procs for x in q.get())
    for p in procs: p.join()
    p99 = lat[int(len(lat) * 0.99) - 1] * 1000 if lat else float("nan")
    print(f"{len(lat) / seconds:.1f} {p99:.2f}")
