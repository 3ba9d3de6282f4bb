#!/usr/bin/env python3
"""Blocked sessions ended by SIGKILL in the real program: `scripts/run` under a virtual display with
a fresh HOME that is already signed in to the sandbox, whose user keeps a proxy of their own in
GNOME's proxy settings (here GSettings' key-file back-end below the fresh HOME, which the registry
stand-in writes as it would write the desktop's settings).

A script injected into the main window opens the blocked session that the test starts through the
sandbox's API (one named "Crash" and a number), and leaves it once the test starts a session named "Crash Done". Three runs:
1. a session blocks over the user's manual proxy, and the program is killed during it;
2. the next start puts the user's manual proxy back before anything else; a session blocks again,
   and the program is killed again; meanwhile the user switches the proxy off themselves;
3. the next start leaves the user's choice alone; a session blocks and ends normally, and what
   comes back is the user's choice, not the manual proxy kept in the first run.

    test_blocker_crash.py <repository root>   (run under a virtual display, in a network namespace of its own)
"""
import os
import re
import signal
import sys
import tempfile

from program import Checks, settle, start, stop
from signed_in import DRIVER_HELPERS, signed_in_env
from test_blocker_day import create_session
from test_focus import program_pid

BLOCKED = "blocked.example"
DONE = "Crash Done"
OURS = re.compile(r"^http://127\.0\.0\.1:50001/proxy\.pac\?v=\d+$")

DRIVER = r"""
(function () {
  const b = window.__velmora;
  if (!b || b.label !== 'main') return;
%(helpers)s  const sessions = async () => (await api('/api/v1/sessions')).data || [];

  async function inSession() {
    await until('the attack phase', () => seen('Attack Phase'), 1200);
    say('in session');
    await until('the end of the checks', async () => (await sessions()).some((s) => s.name === '%(done)s'), 3000);
    window.name = 'e2e-left';
    history.pushState({}, '', '/lobby');
    dispatchEvent(new PopStateEvent('popstate'));
    say('left');
  }

  // window.name lives on across the page loads of this window.
  if (location.pathname.startsWith('/session/')) {
    inSession().catch((e) => say('failed ' + e));
    return;
  }
  if (window.name.startsWith('e2e-')) return;
  const timer = setInterval(async () => {
    if (location.pathname !== '/main') return;
    clearInterval(timer);
    // The sandbox keeps the sessions of the earlier runs: this run's is one that comes after.
    const earlier = new Set((await sessions()).map((s) => s.id));
    say('up');
    const session = await until('a session', async () => (await sessions())
      .find((s) => s.name.startsWith('Crash ') && s.name !== '%(done)s' && !earlier.has(s.id)), 3000);
    window.name = 'e2e-in';
    location.href = '/session/' + session.id;
  }, 300);
})();
""" % {"helpers": DRIVER_HELPERS, "done": DONE}


class Gnome:
    """The user's GNOME proxy settings in the key file of the fresh HOME."""

    def __init__(self, env):
        self.path = os.path.join(env["XDG_CONFIG_HOME"], "glib-2.0/settings/keyfile")
        self.kept = os.path.join(env["XDG_CONFIG_HOME"], "com.velmora.app/proxy-before-blocking")

    def set(self, mode, url=""):
        os.makedirs(os.path.dirname(self.path), exist_ok=True)
        with open(self.path, "w") as f:
            f.write(f"[system/proxy]\nmode='{mode}'\nautoconfig-url='{url}'\n")

    def get(self):
        """(mode, autoconfig-url), the defaults for what the file does not hold."""
        try:
            with open(self.path) as f:
                text = f.read()
        except OSError:
            text = ""
        values = dict(re.findall(r"^(mode|autoconfig-url)='([^']*)'$", text, re.M))
        return values.get("mode", "none"), values.get("autoconfig-url", "")

    def ours(self):
        mode, url = self.get()
        return mode == "auto" and bool(OURS.match(url))


def session_then_kill(root, env, gnome, check, name, runs):
    """Starts the program, blocks a session and kills the program during it."""
    run, out = start(root, env)
    runs.append(out)
    try:
        out.wait_for("E2E main up", limit=150)
        create_session(name, [BLOCKED])
        out.wait_for("E2E main in session", limit=150)
        check(settle(gnome.ours, 30), f"{name}: GNOME's proxy names the PAC server "
              f"(mode and address {gnome.get()})")
        pid = program_pid(run)
        check(pid is not None, f"{name}: the program runs")
        os.kill(pid, signal.SIGKILL)
        run.wait(timeout=60)
        check(gnome.ours(), f"{name}: after the kill GNOME's proxy still names the PAC server")
    finally:
        stop(run)


def main():
    root = os.path.abspath(sys.argv[1])
    check = Checks()
    runs = []  # the output of each start of the program
    with tempfile.TemporaryDirectory(prefix="velmora-crash-", ignore_cleanup_errors=True) as tmp:
        env = signed_in_env(root, tmp, DRIVER)
        # GNOME's settings where the registry stand-in finds them: the schema that Debian installs,
        # values in a key file of this HOME (no session bus is there for dconf).
        env["GSETTINGS_BACKEND"] = "keyfile"
        env["XDG_DATA_DIRS"] = "/usr/local/share:/usr/share"
        if not os.path.exists("/usr/share/glib-2.0/schemas/org.gnome.system.proxy.gschema.xml"):
            print("e2e blocker crash: GNOME's proxy schema is not installed; nothing to check")
            return
        gnome = Gnome(env)
        gnome.set("manual")
        try:
            session_then_kill(root, env, gnome, check, "Crash 1", runs)
            check(os.path.exists(gnome.kept), "the user's manual proxy is kept aside")

            run, out = start(root, env)
            runs.append(out)
            try:
                out.wait_for("is put back", limit=60)
                check(gnome.get() == ("manual", ""),
                      f"the next start puts the user's manual proxy back (got {gnome.get()})")
                check(not os.path.exists(gnome.kept), "the kept copy is used up")
                out.wait_for("E2E main up", limit=150)
            finally:
                stop(run)

            session_then_kill(root, env, gnome, check, "Crash 2", runs)
            # The user switches the proxy off by hand before the program runs again.
            _, url = gnome.get()
            gnome.set("none", url)

            run, out = start(root, env)
            runs.append(out)
            try:
                out.wait_for("E2E main up", limit=150)
                check("is put back" not in out.text(), "the next start puts nothing back")
                check(gnome.get()[0] == "none",
                      f"the user's own choice stays after the start (got {gnome.get()})")
                create_session("Crash 3", [BLOCKED])
                out.wait_for("E2E main in session", limit=150)
                check(settle(gnome.ours, 30), "the third session names the PAC server")
                create_session(DONE, [])
                out.wait_for("E2E main left", limit=120)
                # The registry stand-in drops the copy it used right after putting it back.
                settle(lambda: not gnome.ours() and not os.path.exists(gnome.kept), 30)
                check(gnome.get()[0] == "none",
                      "after the third session the user's own choice is back, not the manual "
                      f"proxy kept in the first run (got {gnome.get()})")
                check(not os.path.exists(gnome.kept), "no copy is left kept")
            finally:
                stop(run)
        except AssertionError as e:
            check.failures.append(str(e).splitlines()[0])
    check.finish(runs[-1], "e2e blocker crash")


if __name__ == "__main__":
    main()
