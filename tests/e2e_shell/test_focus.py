#!/usr/bin/env python3
"""A focus session in the real program: `scripts/run` under a virtual display with a fresh HOME
that is already signed in to the sandbox, WebKit's test-pattern camera and the sandbox's CA in
the NSS database.

A script injected into the main window starts a session with blocked sites against the sandbox,
opens its page (straight in the attack phase: a task is committed first), waits until presence
slots have reached the server and then leaves the page. Checks that
- the face detector's runtime and model load from the program's own embedded assets;
- presence slots from the camera are saved to the server;
- the system proxy setting points at the PAC server while the page is open, and is cleared after;
- the session's voice clips lie in the sounds folder beside the program;
- the program goes on when the web process kept ready for the mini window dies, and a session page
  whose process dies loads again and comes back to its phase, the blocker still on;
- quitting the program while a session blocks sites takes the system proxy setting back off and
  ends with 0, in a few seconds.

    test_focus.py <repository root>      (run under a virtual display, in a network namespace of its own)
"""
import os
import signal
import subprocess
import sys
import tempfile
import time
import urllib.request

from program import settle, start, started_at, stop, threads, web_processes
from signed_in import SANDBOX, TOKEN, signed_in_env

KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings"

DRIVER = r"""
(function () {
  const b = window.__velmora;
  if (!b || b.label !== 'main') return;
  const say = (m) => b.invoke('plugin:log|log', {level: 'info', message: 'E2E ' + m, location: 'e2e'});
  const api = (path, init) => fetch('%(sandbox)s' + path, Object.assign({}, init, {headers: {
    Authorization: 'Bearer %(token)s', 'Content-Type': 'application/json', Accept: 'application/json'}}))
    .then((r) => r.json());
  const wait = (ms) => new Promise((r) => setTimeout(r, ms));

  async function start() {
    const created = await api('/api/v1/sessions', {method: 'POST', body: JSON.stringify({
      name: 'Shell Focus', type: 'drop-in', duration: 60, status: 'ongoing',
      schedule: new Date().toISOString().slice(0, 10), time: '12:00 AM',
      website_blocker_enabled: true,
      website_blocker: {mode: 'custom', category: ['custom'], urls: ['blocked.example']},
      snooze_enabled: false, snooze_apps: {slack: false, teams: false}})});
    const id = created.data.id;
    await api('/api/v1/sessions/' + id + '/tasks', {method: 'POST', body: JSON.stringify({id: [11]})});
    window.name = 'e2e-session-' + id;
    say('opening session ' + id);
    location.href = '/session/' + id;
  }

  async function inSession(id) {
    const meta = (await api('/api/v1/sessions/' + id)).meta;
    const pid = meta.user_participation.id;
    say('participation ' + pid);
    for (let i = 0; i < 600 && !(document.body && document.body.innerText.includes('Attack Phase')); i++) await wait(100);
    say('shows Attack Phase');
    if (!%(leaves)s) return;
    for (let i = 0; i < 1200 && !window.FaceDetection; i++) await wait(100);
    const runtime = document.querySelector('script[data-face-detection]');
    say('detector from ' + (runtime ? runtime.src : 'nowhere'));
    for (let i = 0; i < 1800; i++) {
      const p = await (await fetch('%(sandbox)s/__test/participations/' + pid)).json();
      const saved = (p.data.presence_data || []).filter((v) => v !== null);
      if (saved.length >= 2) { say('slots saved ' + JSON.stringify(saved)); break; }
      await wait(500);
    }
    say('leaving');
    window.name = 'e2e-left';
    history.pushState({}, '', '/lobby');
    dispatchEvent(new PopStateEvent('popstate'));
  }

  // window.name lives on across the page loads of this window.
  if (location.pathname.startsWith('/session/')) {
    inSession(location.pathname.split('/').pop()).catch((e) => say('session failed ' + e));
    return;
  }
  if (window.name.startsWith('e2e-')) return;
  const timer = setInterval(() => {
    if (location.pathname !== '/main') return;
    clearInterval(timer);
    start().catch((e) => say('start failed ' + e));
  }, 300);
})();
"""


def driver(leaves):
    """The driver script; one that `leaves` goes back to the lobby once presence slots are saved,
    any other stays on the session page until the program ends."""
    return DRIVER % {"sandbox": SANDBOX, "token": TOKEN, "leaves": "true" if leaves else "false"}


def reg_query(root, env):
    run = subprocess.run([os.path.join(root, "build/bin/reg"), "query", KEY, "/v", "AutoConfigURL"],
                         env=env, capture_output=True, text=True, timeout=20)
    return run.returncode, run.stdout


def snapshot(pid):
    """The program's web processes, a line each (pid, start, state, threads), for a failed check."""
    lines = []
    for p in web_processes(pid):
        try:
            with open(f"/proc/{p}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            lines.append(f"  {p} started {fields[19]} state {fields[0]} threads {threads(p)}\n")
        except OSError:
            lines.append(f"  {p} gone\n")
    return "".join(sorted(lines))


def program_pid(run):
    """The program that `scripts/run` started (its child running build/bin/velmora)."""
    with open(f"/proc/{run.pid}/task/{run.pid}/children") as f:
        for pid in f.read().split():
            try:
                if os.readlink(f"/proc/{pid}/exe").endswith("/build/bin/velmora"):
                    return int(pid)
            except OSError:
                pass
    return None


def ready_process_dies(pid, out, check):
    """Kills the web process kept ready for the mini window, which the session page has a while
    after it opens: the program goes on without it. Only a process that runs its threads is
    killed: WebKit ends the program when a process it launches dies before it says who it is,
    which it does first."""
    def ready():
        processes = web_processes(pid)
        return len(processes) >= 2 and threads(max(processes, key=started_at)) >= 3
    check(settle(ready, 60), "a web process is kept ready for the mini window")
    if not ready():
        return
    seen = len(out.lines)
    before = snapshot(pid)
    killed = max(web_processes(pid), key=started_at)
    os.kill(killed, signal.SIGKILL)
    if not check(settle(lambda: "The web process kept ready for the next window ended"
                        in out.text(seen), 30),
                 "its end is logged"):
        print(f"killed {killed} of:\n{before}now:\n{snapshot(pid)}")


def page_process_dies(root, env, pid, out, check):
    """Kills the web process of the session page during the session: the page loads again and
    comes back to its phase, while the blocker goes on. The page's process is the program's
    oldest: the one kept ready for the mini window starts after the page, and may be starting
    still."""
    seen = len(out.lines)
    before = snapshot(pid)
    processes = web_processes(pid)
    check(bool(processes), "the session page runs in a web process of the program")
    if processes:
        os.kill(min(processes, key=started_at), signal.SIGKILL)
    after = lambda: out.text(seen)
    if not check(settle(lambda: "E2E shows Attack Phase" in after(), 120),
                 "the session page whose process died loads again and shows its phase"):
        print(f"killed the oldest of:\n{before}now:\n{snapshot(pid)}{out.state()}")
    check("The page of app://localhost/session/" in after()
          and "it is not loaded again" not in after(),
          "the page's end was logged, and it was loaded again once")
    # The page's start-up turns the system proxy setting off and on again around its blocker's
    # start, as any entry to the page does.
    check(settle(lambda: reg_query(root, env)[0] == 0, 30),
          "the system proxy is set once the page has loaded again")


def quit_during_session(root, check):
    """Quits the program while a session's blocker runs: the proxy goes off, the exit code is 0.
    Its driver stays on the session page: the web processes are killed during the session, however
    long the machine takes to get there."""
    with tempfile.TemporaryDirectory(prefix="velmora-quit-", ignore_cleanup_errors=True) as tmp:
        env = signed_in_env(root, tmp, driver(leaves=False))
        run, out = start(root, env)
        try:
            out.wait_for("E2E shows Attack Phase", limit=120)
            deadline = time.time() + 30
            while time.time() < deadline and reg_query(root, env)[0] != 0:
                time.sleep(0.5)
            check(reg_query(root, env)[0] == 0, "the system proxy is set while the session runs")
            pid = program_pid(run)
            check(pid is not None, "the program runs")
            if pid is not None:
                ready_process_dies(pid, out, check)
                page_process_dies(root, env, pid, out, check)
            runs_on = pid is not None and program_pid(run) == pid
            check(runs_on, "the program runs on after its web processes died")
            if runs_on:
                os.kill(pid, signal.SIGTERM)
            try:
                code = run.wait(timeout=30)
            except subprocess.TimeoutExpired:
                code = None
            check(code == 0, f"quitting during a session ends the program with 0 (got {code})")
            check(reg_query(root, env)[0] != 0,
                  "quitting during a session takes the system proxy setting back off")
        finally:
            stop(run)
        return out


def main():
    root = os.path.abspath(sys.argv[1])
    failures = []

    def check(condition, what):
        print(("ok   " if condition else "FAIL ") + what)
        if not condition:
            failures.append(what)
        return condition

    with tempfile.TemporaryDirectory(prefix="velmora-focus-", ignore_cleanup_errors=True) as tmp:
        env = signed_in_env(root, tmp, driver(leaves=True))
        check(all(os.path.getsize(os.path.join(root, "build/bin/sounds", f)) > 1000 for f in
                  ["greeting.wav", "plan_greet.wav", "take_a_deep_breath.wav", "hold_it_for_4.wav",
                   "exhale_gently.wav", "exercise_complete.wav"]),
              "the session's voice clips lie in the sounds folder beside the program")
        run, out = start(root, env)
        try:
            out.wait_for("E2E opening session", limit=90)
            out.wait_for("E2E shows Attack Phase", limit=90)
            out.wait_for("E2E detector from", limit=120)
            line = next(l for l in out.lines if "E2E detector from" in l)
            check("app://localhost/mediapipe/" in line,
                  "the face detector's runtime loads from the embedded assets")
            out.wait_for("FaceDetector initialized", limit=120)
            check("FaceDetector init failed" not in out.text(), "the face detector was created")
            status, text = reg_query(root, env)
            check(status == 0 and "http://127.0.0.1:50001/proxy.pac" in text,
                  "the system proxy points at the PAC server during the session")
            out.wait_for("E2E slots saved", limit=180)
            check(True, "presence slots from the camera reach the server")
            out.wait_for("E2E leaving", limit=10)
            deadline = time.time() + 30
            while time.time() < deadline and reg_query(root, env)[0] == 0:
                time.sleep(0.5)
            status, text = reg_query(root, env)
            check(status != 0, "the system proxy setting is cleared after the session")
        finally:
            stop(run)
    quit_out = quit_during_session(root, check)
    if failures:
        print(f"{len(failures)} check(s) failed")
        print(out.text()[-4000:])
        print(quit_out.text()[-4000:])
        sys.exit(1)
    print("e2e focus: all checks passed")


if __name__ == "__main__":
    main()
