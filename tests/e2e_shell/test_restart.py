#!/usr/bin/env python3
"""The second day: sign in, quit, start again. `scripts/run` under a virtual display with a fresh
HOME signs in against the sandbox it starts; the program is ended as the README says (SIGTERM to
its process id), which ends that sandbox too; `scripts/run` started again starts a new sandbox,
and the dashboard shows the user's greeting and points straight away, with no sign-in page.

    test_restart.py <repository root>      (run under a virtual display, in a network namespace of its own)
"""
import os
import signal
import sys
import tempfile

from program import Checks, fresh_env, start, stop
from signed_in import DRIVER_HELPERS
from test_focus import program_pid

# Clicks through the permission and sign-in pages; reports the sign-in page and, on the
# dashboard, the greeting and the points each time they change.
DRIVER = r"""
(function () {
  const b = window.__velmora;
  if (!b || b.label !== 'main') return;
%s
  const clicked = new Set();
  const click = (label) => {
    const e = button(label);
    if (e && !clicked.has(label)) { clicked.add(label); say('click ' + label); e.click(); }
  };
  let last = '';
  const report = (now) => { if (now !== last) { last = now; say(now); } };
  setInterval(() => {
    if (location.pathname === '/permission' && seen('Permission Granted')) click('Install');
    if (seen('Welcome To Velmora')) { report('shows the sign-in page'); click('Continue with Corvanti'); }
    if (location.pathname !== '/main') return;
    const points = [...document.querySelectorAll('.pill')].find((p) => p.textContent.includes('Points'));
    const greeting = document.querySelector('.greeting');
    report('dashboard: ' + (greeting ? greeting.textContent.trim() : '(no greeting)') + ' | ' +
      (points ? points.textContent.trim() : '(no points)'));
  }, 200);
})();
""" % DRIVER_HELPERS

SIGNED_IN = ", Dana! | Points60450 FFS"


def main():
    root = os.path.abspath(sys.argv[1])
    check = Checks()
    with tempfile.TemporaryDirectory(prefix="velmora-restart-", ignore_cleanup_errors=True) as tmp:
        env = fresh_env(tmp, DRIVER)
        state = os.path.join(env["XDG_STATE_HOME"], "velmora-sandbox", "state.json")
        run, out = start(root, env)
        try:
            out.wait_for("E2E main shows the sign-in page", limit=90)
            out.wait_for(SIGNED_IN, limit=60)
            check(True, "first run: signed in, the dashboard greets the user and shows the points")
            check(f"sandbox state in {state}" in out.text(),
                  "the sandbox keeps its state in the user's state folder")
            # Quit as the README says: the program's own process id, SIGTERM.
            os.kill(program_pid(run), signal.SIGTERM)
            check(run.wait(timeout=60) == 0, "the program ends on SIGTERM with status 0")
            check(os.path.isfile(state), "the sandbox's state file is there after it ended")
        finally:
            stop(run)

        run, out = start(root, env)
        try:
            out.wait_for(SIGNED_IN, limit=90)
            check(True, "second run: the dashboard greets the user and shows the points")
            check("run: velmora runs as pid" in out.text() and "using the sandbox already" not in out.text(),
                  "scripts/run started a new sandbox for the second run")
            check("E2E main shows the sign-in page" not in out.text(), "no sign-in page on the second run")
        finally:
            stop(run)
        check.finish(out, "e2e restart")


if __name__ == "__main__":
    main()
