#!/usr/bin/env python3
"""Two blocked sessions in a row in the real program: `scripts/run` under a virtual display with a
fresh HOME that is already signed in to the sandbox and trusts the sandbox's CA.

A script injected into the main and the mini window drives them: the main window starts a session
that blocks a site, opens its page (straight in the attack phase: a task is committed first) and
opens the mini window while the PAC server and the intercepting proxy listen; the mini window
hands back to the main window at once, and the main window leaves the session. The test then
starts a second blocked session through the sandbox's API, which the main window opens, and ends
it the same way. Checks that
- while a session blocks, the PAC server's and the proxy's ports are held by the program alone,
  although the mini window's web process was started while they listened;
- after the first session nothing listens on either port any more;
- in the second session the PAC file is served, and the blocked site and a subdomain of it get the
  block page through the proxy, under the certificate issued for the session;
- after the second session the ports are free again and the system proxy setting is off.

    test_blocker_day.py <repository root>   (run under a virtual display, in a network namespace of its own)
"""
import json
import os
import re
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

from program import Checks, settle, start, stop
from signed_in import DRIVER_HELPERS, SANDBOX, TOKEN, signed_in_env
from test_focus import program_pid, reg_query

PORTS = (50000, 50001)
FIRST = "First Blocked"
SECOND = "Second Blocked"
DONE = "Blocker Day Done"
BLOCKED = "blocked.example"

DRIVER = r"""
(function () {
  const b = window.__velmora;
  if (!b || (b.label !== 'main' && b.label !== 'mini')) return;
%(helpers)s  // A session that the test started through the sandbox, by its name.
  const named = async (name) => ((await api('/api/v1/sessions')).data || []).find((s) => s.name === name);

  if (b.label === 'mini') {
    (async () => {
      // The window comes on screen once its page stands; a user presses Expand only then.
      await until('the mini page on screen', () => document.visibilityState === 'visible' && seen('Session'), 1200);
      say('is up');
      // The main window is hidden just after this one comes on screen; a press before that would
      // race the switch, which no user can.
      await until('the main window hidden', async () =>
        (await b.invoke('plugin:store|get', {path: 'store.json', key: 'e2e-main-hidden'})).exists, 1200);
      (await until('the Expand button', () => button('Expand'))).click();
      say('expands');
    })().catch((e) => say('failed ' + e));
    return;
  }

  // Opens the session that the test started through the sandbox under `name`.
  async function open(name, next) {
    const session = await until(name, () => named(name), 3000);
    window.name = next;
    location.href = '/session/' + session.id;
  }

  function leave(next) {
    window.name = next;
    history.pushState({}, '', '/lobby');
    dispatchEvent(new PopStateEvent('popstate'));
  }

  async function inFirst() {
    await until('the attack phase', () => seen('Attack Phase'), 1200);
    say('first shows Attack Phase');
    (await until('the mini-window button', () => button('Open the mini window'))).click();
    await until('the main window hidden', () => document.visibilityState === 'hidden', 1200);
    await b.invoke('plugin:store|set', {path: 'store.json', key: 'e2e-main-hidden', value: true});
    await until('the main window back', () => document.visibilityState === 'visible', 1200);
    say('first leaving');
    leave('e2e-between');
    await open('%(second)s', 'e2e-second');
  }

  async function inSecond() {
    await until('the attack phase', () => seen('Attack Phase'), 1200);
    say('second shows Attack Phase');
    await until('the end of the checks', () => named('%(done)s'), 3000);
    say('second leaving');
    leave('e2e-done');
  }

  // window.name lives on across the page loads of this window.
  if (location.pathname.startsWith('/session/')) {
    (window.name === 'e2e-first' ? inFirst() : inSecond()).catch((e) => say('failed ' + e));
    return;
  }
  if (window.name.startsWith('e2e-')) return;
  const timer = setInterval(() => {
    if (location.pathname !== '/main') return;
    clearInterval(timer);
    open('%(first)s', 'e2e-first').catch((e) => say('failed ' + e));
  }, 300);
})();
""" % {"helpers": DRIVER_HELPERS, "first": FIRST, "second": SECOND, "done": DONE}


def holders(port):
    """The ids of the processes that hold a listening socket on 127.0.0.1:`port`."""
    text = subprocess.run(["ss", "-Hltnp", f"sport = :{port}"], capture_output=True, text=True,
                          timeout=20).stdout
    return {int(pid) for pid in re.findall(r"pid=(\d+)", text)}


def listening(port):
    text = subprocess.run(["ss", "-Hltn", f"sport = :{port}"], capture_output=True, text=True,
                          timeout=20).stdout
    return bool(text.strip())


def describe(pids):
    names = []
    for pid in sorted(pids):
        try:
            with open(f"/proc/{pid}/comm") as f:
                names.append(f"{f.read().strip()} ({pid})")
        except OSError:
            names.append(str(pid))
    return ", ".join(names) or "nobody"


def create_session(name, blocked):
    """Starts a session through the sandbox's API, as the lobby would, with a task committed."""
    body = {"name": name, "type": "drop-in", "duration": 60, "status": "ongoing",
            "schedule": time.strftime("%Y-%m-%d", time.gmtime()), "time": "12:00 AM",
            "website_blocker_enabled": bool(blocked),
            "website_blocker": {"mode": "custom", "category": ["custom"], "urls": blocked},
            "snooze_enabled": False, "snooze_apps": {"slack": False, "teams": False}}

    def call(path, payload):
        request = urllib.request.Request(
            SANDBOX + path, data=json.dumps(payload).encode(), method="POST",
            headers={"Authorization": "Bearer " + TOKEN, "Content-Type": "application/json",
                     "Accept": "application/json"})
        with urllib.request.urlopen(request, timeout=20) as reply:
            return json.load(reply)

    created = call("/api/v1/sessions", body)["data"]["id"]
    call(f"/api/v1/sessions/{created}/tasks", {"id": [11]})
    return created


def sandbox_up():
    try:
        with urllib.request.urlopen(SANDBOX + "/api/v1/sessions", timeout=5):
            return True
    except urllib.error.HTTPError:
        return True
    except OSError:
        return False


def fetch_pac():
    try:
        with urllib.request.urlopen("http://127.0.0.1:50001/proxy.pac?v=1", timeout=5) as reply:
            return reply.read().decode()
    except OSError:
        return ""


def through_proxy(root, host):
    """The status and body that `host` answers through the intercepting proxy, the certificate
    checked against the sandbox's CA as a browser that trusts it would."""
    run = subprocess.run(["curl", "-sS", "--max-time", "20", "-x", "http://127.0.0.1:50000",
                          "--cacert", os.path.join(root, "build/bin/resources/certificates/ca.crt"),
                          "-w", "\n%{http_code}", f"https://{host}/"],
                         capture_output=True, text=True, timeout=60)
    body, _, status = run.stdout.rpartition("\n")
    return status, body, run.stderr.strip()


def main():
    root = os.path.abspath(sys.argv[1])
    check = Checks()
    with tempfile.TemporaryDirectory(prefix="velmora-blocker-", ignore_cleanup_errors=True) as tmp:
        env = signed_in_env(root, tmp, DRIVER)
        run, out = start(root, env)
        try:
            settle(sandbox_up, 60)
            create_session(FIRST, [BLOCKED])
            out.wait_for("E2E main first shows Attack Phase", limit=150)
            pid = program_pid(run)
            check(pid is not None, "the program runs")
            check(settle(lambda: all(holders(p) for p in PORTS), 60),
                  "the first session's PAC server and proxy listen")
            out.wait_for("E2E mini expands", limit=120)
            first = {p: holders(p) for p in PORTS}
            check(all(h == {pid} for h in first.values()),
                  "with the mini window up, only the program holds the blocker's ports "
                  f"(50000: {describe(first[50000])}; 50001: {describe(first[50001])})")
            out.wait_for("E2E main first leaving", limit=120)
            check(settle(lambda: not any(listening(p) for p in PORTS), 30),
                  "nothing listens on the blocker's ports after the first session "
                  f"(held by {describe(holders(50000) | holders(50001))})")

            create_session(SECOND, [BLOCKED])
            out.wait_for("E2E main second shows Attack Phase", limit=150)
            check(settle(lambda: BLOCKED in fetch_pac(), 60),
                  "the second session's PAC file is served and names the blocked site")
            check(settle(lambda: all(holders(p) == {pid} for p in PORTS), 30),
                  "the second session's servers are the program's own "
                  f"(50000: {describe(holders(50000))}; 50001: {describe(holders(50001))})")
            for host in (BLOCKED, "sub." + BLOCKED):
                status, body, error = through_proxy(root, host)
                check(status == "403" and "This site is off-limits" in body,
                      f"{host} gets the block page through the proxy (status {status} {error})")
            status, text = reg_query(root, env)
            check(status == 0 and "http://127.0.0.1:50001/proxy.pac" in text,
                  "the system proxy points at the PAC server during the second session")

            create_session(DONE, [])
            out.wait_for("E2E main second leaving", limit=120)
            check(settle(lambda: not any(listening(p) for p in PORTS), 30),
                  "nothing listens on the blocker's ports after the second session "
                  f"(held by {describe(holders(50000) | holders(50001))})")
            check(settle(lambda: reg_query(root, env)[0] != 0, 30),
                  "the system proxy setting is off after the second session")
        except AssertionError as e:
            check.failures.append(str(e).splitlines()[0])
        finally:
            stop(run)
    check.finish(out, "e2e blocker day")


if __name__ == "__main__":
    main()
