#!/usr/bin/env python3
"""A session without the website blocker in the real program: `scripts/run` under a virtual display
with a fresh HOME that is already signed in to the sandbox, and whose user has a proxy of their
own in GNOME's proxy settings (a company's configuration address), kept in a key file.

A script injected into the main window opens a session that the test started through the
sandbox's API with the blocker off (straight in the attack phase: a task is committed first),
and leaves it once the test has looked. Checks that
- while the session is open, neither the PAC server nor the intercepting proxy listens, and the
  user's proxy settings are as the user left them;
- after the page is left (which stops a blocker that may run, as every session page does), and
  after the program has ended, the user's proxy settings are still the user's.

    test_unblocked.py <repository root>   (run under a virtual display, in a network namespace of its own)
"""
import os
import subprocess
import sys
import tempfile
import time

from program import Checks, settle, start, stop
from signed_in import DRIVER_HELPERS, signed_in_env
from test_blocker_day import PORTS, create_session, describe, holders, listening, sandbox_up

NAME = "Unblocked Focus"
DONE = "Unblocked Done"
# The user's own proxy: an automatic configuration address of their company.
USER_PROXY = {"mode": "'auto'", "autoconfig-url": "'http://pac.corp.example/proxy.pac'"}

DRIVER = r"""
(function () {
  const b = window.__velmora;
  if (!b || b.label !== 'main') return;
%(helpers)s  const named = async (name) => ((await api('/api/v1/sessions')).data || []).find((s) => s.name === name);

  // window.name lives on across the page loads of this window.
  if (location.pathname.startsWith('/session/')) {
    (async () => {
      await until('the attack phase', () => seen('Attack Phase'), 1200);
      say('shows Attack Phase');
      await until('the end of the checks', () => named('%(done)s'), 3000);
      window.name = 'e2e-left';
      history.pushState({}, '', '/lobby');
      dispatchEvent(new PopStateEvent('popstate'));
      await until('the lobby', () => location.pathname === '/lobby');
      say('left the session');
    })().catch((e) => say('failed ' + e));
    return;
  }
  if (window.name.startsWith('e2e-')) return;
  const timer = setInterval(() => {
    if (location.pathname !== '/main') return;
    clearInterval(timer);
    until('%(name)s', () => named('%(name)s'), 3000).then((session) => {
      window.name = 'e2e-session';
      location.href = '/session/' + session.id;
    }).catch((e) => say('failed ' + e));
  }, 300);
})();
""" % {"helpers": DRIVER_HELPERS, "name": NAME, "done": DONE}


def proxy_settings(env):
    """GNOME's proxy mode and configuration address as the user's settings hold them."""
    def get(key):
        return subprocess.run(["gsettings", "get", "org.gnome.system.proxy", key], env=env,
                              capture_output=True, text=True, timeout=20).stdout.strip()
    return {key: get(key) for key in USER_PROXY}


def main():
    root = os.path.abspath(sys.argv[1])
    check = Checks()
    if not os.path.exists("/usr/share/glib-2.0/schemas/org.gnome.system.proxy.gschema.xml"):
        sys.exit("e2e unblocked: GNOME's proxy schema is not installed")
    with tempfile.TemporaryDirectory(prefix="velmora-unblocked-", ignore_cleanup_errors=True) as tmp:
        env = signed_in_env(root, tmp, DRIVER)
        # GNOME's settings in a key file of this HOME: the registry stand-in then keeps its value
        # there, beside the user's own.
        env["GSETTINGS_BACKEND"] = "keyfile"
        for key, value in USER_PROXY.items():
            subprocess.run(["gsettings", "set", "org.gnome.system.proxy", key, value], env=env,
                           check=True, timeout=20)
        check(proxy_settings(env) == USER_PROXY, "the user's proxy is set before the program starts")
        run, out = start(root, env)
        try:
            settle(sandbox_up, 60)
            create_session(NAME, [])
            out.wait_for("E2E main shows Attack Phase", limit=150)
            # A blocker would have been started while the page loaded; give it time to show.
            time.sleep(3)
            check(not any(listening(p) for p in PORTS),
                  "nothing listens on the blocker's ports during a session without it "
                  f"(held by {describe(holders(50000) | holders(50001))})")
            check(proxy_settings(env) == USER_PROXY,
                  f"the user's proxy is left alone during the session ({proxy_settings(env)})")
            create_session(DONE, [])
            out.wait_for("E2E main left the session", limit=120)
            time.sleep(3)
            check(proxy_settings(env) == USER_PROXY,
                  f"the user's proxy is left alone after the session ({proxy_settings(env)})")
            check(not any(listening(p) for p in PORTS), "nothing listens after the session")
        except AssertionError as e:
            check.failures.append(str(e).splitlines()[0])
        finally:
            stop(run)
        check(proxy_settings(env) == USER_PROXY,
              f"the user's proxy is left alone after the program ended ({proxy_settings(env)})")
    check.finish(out, "e2e unblocked")


if __name__ == "__main__":
    main()
