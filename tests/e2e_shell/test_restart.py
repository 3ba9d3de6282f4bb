#!/usr/bin/env python3
"""The second day: sign in, quit, start again. `scripts/run` under a virtual display with a fresh
HOME signs in against the sandbox it starts; the program is ended as the README says (SIGTERM to
its process id), which ends that sandbox too; `scripts/run` started again starts a new sandbox,
and the dashboard shows the user's greeting and points straight away, with no sign-in page.
Its page's process then dies (SIGKILL), and the window loads the page again, but not a second
time within a minute.

    test_restart.py <repository root>      (run under a virtual display, in a network namespace of its own)
"""
import os
import signal
import sys
import tempfile

from program import Checks, fresh_env, settle, start, stop, web_processes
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


def kill_page_process(run, out):
    """Kills the web processes of the program (the dashboard's page has the only one); answers
    the program's output from then on."""
    pid = program_pid(run)
    processes = web_processes(pid) if pid else []
    seen = len(out.lines)
    for process in processes:
        os.kill(process, signal.SIGKILL)
    return bool(processes), lambda: out.text(seen)


def page_process_dies(run, out, check):
    """Kills the process of the dashboard's page: the window loads the page again, which greets
    the user again. Killed again at once, the page is not loaded a third time."""
    killed, after = kill_page_process(run, out)
    check(killed, "the dashboard's page runs in a web process of the program")
    check(settle(lambda: "The page of app://localhost/main stopped (reason 0)" in after(), 60),
          "the page's end is logged as a crash")
    check(settle(lambda: SIGNED_IN in after(), 90),
          "the window loads its page again, and the dashboard greets the user again")
    killed, after = kill_page_process(run, out)
    check(killed and settle(lambda: "stopped again within a minute; it is not loaded again"
                            in after(), 60),
          "the page killed again within a minute is not loaded again")
    check(run.poll() is None and "loads again" not in after(), "the program runs on")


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
            page_process_dies(run, out, check)
        finally:
            stop(run)
        check.finish(out, "e2e restart")


if __name__ == "__main__":
    main()
