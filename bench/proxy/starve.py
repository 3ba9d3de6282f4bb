"""Starvation of a proxy by idle clients: IDLE sockets connect and send nothing, and each one the
proxy closes is opened again at once, so that IDLE of them are open or opening all along.
Meanwhile a normal client asks for a blocked plain-HTTP page again and again.
usage: starve.py PROXY_PORT IDLE SECONDS
prints one line: "idle N  p99_ms X  failed F  answered A  reopened R"
p99 and failed are the normal client's (a request not answered within 10 s fails); reopened is
how many idle sockets the proxy closed and the flood opened again."""
import os, resource, selectors, sys, time

from stall import ask, connect_silently


def flood(port, idle, seconds, report):
    """Keeps `idle` silent sockets open to the proxy for `seconds`; writes the reopen count to the
    pipe `report`."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    sel = selectors.DefaultSelector()

    def open_one():
        try:
            s = connect_silently(port)
        except OSError:
            return False
        sel.register(s, selectors.EVENT_READ)
        return True

    for _ in range(idle):
        open_one()
    reopened = 0
    end = time.monotonic() + seconds
    while time.monotonic() < end:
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
    os.write(report, f"{reopened}\n".encode())


def main():
    port, idle, seconds = (int(a) for a in sys.argv[1:4])
    read_end, write_end = os.pipe()
    child = os.fork()
    if child == 0:
        os.close(read_end)
        flood(port, idle, seconds + 3, write_end)
        os._exit(0)
    os.close(write_end)
    time.sleep(2)  # the flood is open, and the proxy full of it
    lat = []
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        lat.append(ask(port, timeout=10))
        time.sleep(0.01)
    reopened = int(os.read(read_end, 64).decode() or 0)
    os.waitpid(child, 0)
    ok = sorted(x for x in lat if x is not None)
    p99 = ok[max(0, int(len(ok) * 0.99) - 1)] * 1000 if ok else float("nan")
    failed = sum(1 for x in lat if x is None)
    print(f"idle {idle}  p99_ms {p99:.2f}  failed {failed}  answered {len(ok)}  reopened {reopened}")


if __name__ == "__main__":
    main()
