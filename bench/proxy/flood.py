"""Floods of local clients at one of the program's loopback servers while a normal client asks a
server again and again.
usage: flood.py KIND FLOOD_PORT N SECONDS ASK ASK_PORT [ORIGIN_CERT ORIGIN_KEY]
  KIND silent:  N sockets connect and send nothing; each one the server closes is opened again at
                once, so that N of them are open or opening all along.
  KIND tunnels: N tunnels through the proxy at FLOOD_PORT to an allowed TLS origin that this
                script serves on localhost with ORIGIN_CERT and ORIGIN_KEY (it holds every
                connection); each tunnel completes its handshakes and then sends nothing, and each
                one closed is opened again.
  ASK proxy:    a plain-HTTP request for the blocked host blocked.test, answered 403
  ASK pac:      GET /proxy.pac, answered 200
  ASK signin:   GET /callback?code=bench, answered 200
prints one line: "flood N  up U  p99_ms X  failed F  answered A  reopened R"
up: how many of the flood were open when the asking began; p99 and failed are the normal
client's (a request not answered within 10 s fails); reopened: how many the servers closed and the
flood opened again."""
import asyncio, os, resource, selectors, signal, ssl, sys, time

from stall import ask, connect_silently, summary

REQUESTS = {
    "proxy": (b"GET / HTTP/1.1\r\nHost: blocked.test\r\n\r\n", b" 403 "),
    "pac": (b"GET /proxy.pac HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", b" 200 "),
    "signin": (b"GET /callback?code=bench HTTP/1.1\r\nHost: localhost\r\n\r\n", b" 200 "),
}


def raise_limit():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))


def silent(port, n, up, done):
    """Keeps `n` silent sockets open to `port` until SIGTERM."""
    stopping = []
    signal.signal(signal.SIGTERM, lambda *_: stopping.append(True))
    sel = selectors.DefaultSelector()

    def open_one():
        try:
            s = connect_silently(port)
        except OSError:
            return False
        sel.register(s, selectors.EVENT_READ)
        return True

    opened = sum(open_one() for _ in range(n))
    up(opened)
    reopened = 0
    while not stopping:
        for key, _ in sel.select(timeout=0.1):
            s = key.fileobj
            try:
                gone = s.recv(64) == b""
            except BlockingIOError:
                gone = False
            except OSError:
                gone = True
            if gone:
                sel.unregister(s)
                s.close()
                reopened += open_one()
    done(reopened)


def tunnels(port, n, up, done, cert, key):
    """Keeps `n` idle tunnels through the proxy at `port` to an origin of its own until SIGTERM."""

    async def hold(reader, writer):
        await reader.read()  # until the proxy closes its side
        writer.close()

    async def run():
        served = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        served.load_cert_chain(cert, key)
        origin = await asyncio.start_server(hold, "127.0.0.1", 0, ssl=served, backlog=4096)
        origin_port = origin.sockets[0].getsockname()[1]
        client = ssl.create_default_context()
        client.check_hostname = False
        client.verify_mode = ssl.CERT_NONE
        head = f"CONNECT localhost:{origin_port} HTTP/1.1\r\n\r\n".encode()
        count = {"open": 0, "reopened": 0}
        stopping = asyncio.Event()
        asyncio.get_running_loop().add_signal_handler(signal.SIGTERM, stopping.set)

        async def one():
            try:
                reader, writer = await asyncio.open_connection("127.0.0.1", port)
                writer.write(head)
                if await reader.readexactly(39) != b"HTTP/1.1 200 Connection Established\r\n\r\n":
                    raise OSError("no tunnel")
                await asyncio.wait_for(writer.start_tls(client, server_hostname="localhost"), 10)
                count["open"] += 1
                await reader.read()  # until the proxy closes the tunnel
                count["open"] -= 1
                writer.close()
            except (OSError, asyncio.IncompleteReadError, asyncio.TimeoutError, ssl.SSLError):
                await asyncio.sleep(0.05)

        async def keep():
            await one()
            while not stopping.is_set():
                count["reopened"] += 1
                await one()

        keepers = [asyncio.create_task(keep()) for _ in range(n)]
        # Up once every tunnel has opened, or after 20 s.
        for _ in range(200):
            if count["open"] >= n:
                break
            await asyncio.sleep(0.1)
        up(count["open"])
        await stopping.wait()
        done(count["reopened"])
        os._exit(0)  # the tunnels end with the process

    asyncio.run(run())


def main():
    kind, flood_port, n, seconds, what, ask_port = sys.argv[1:7]
    flood_port, n, seconds, ask_port = int(flood_port), int(n), int(seconds), int(ask_port)
    request, expect = REQUESTS[what]
    read_end, write_end = os.pipe()
    child = os.fork()
    if child == 0:
        os.close(read_end)
        raise_limit()
        say = lambda value: os.write(write_end, f"{value}\n".encode())
        if kind == "silent":
            silent(flood_port, n, say, say)
        else:
            tunnels(flood_port, n, say, say, *sys.argv[7:9])
        os._exit(0)
    os.close(write_end)
    lines = os.fdopen(read_end)
    opened = int(lines.readline() or 0)
    time.sleep(2)  # the servers are full of the flood
    lat = []
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        lat.append(ask(ask_port, timeout=10, request=request, expect=expect))
        time.sleep(0.01)
    os.kill(child, 15)
    os.waitpid(child, 0)
    reopened = lines.readline().strip() or "?"
    p99, failed, answered = summary(lat)
    print(f"flood {n}  up {opened}  p99_ms {p99:.2f}  failed {failed}  answered {answered}  "
          f"reopened {reopened}")


if __name__ == "__main__":
    main()
