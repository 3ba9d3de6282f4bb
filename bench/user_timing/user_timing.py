#!/usr/bin/env python3
"""What a user waits for, in the real program against the sandbox, signed in as its demo user,
with WebKit's test-pattern camera. Printed in milliseconds, the mini window's with its goal:

- switching from the dashboard to the lobby ("Start / Join Session") and back (its "Back"
  button): until the page is shown (its heading, its user card) and until its content has come
  (the sessions listed; the greeting and the history rows);
- opening a focus session, as the lobby's join does once the server has taken the join (an
  in-page navigation): a new one until its plan phase shows, and one whose tasks were committed
  before until its attack phase shows;
- opening the mini window from the session page: from the press of its button until the window
  is on screen (its page's first frame), and until it shows its Session tab; a new web view each
  time, as the program makes one for every opening. Goal: the Session tab on screen at most 1 s
  after the press (median) on a quiet machine, and at most twice that on two busy cores (run
  pinned to two cores, e.g. `taskset -c 0,1 bench/user_timing/run`).

Each time is taken inside the pages: from the action until the first frame that shows the
awaited content has been produced (a task posted from that frame's animation callback runs after
it is drawn); the mini window's time runs from the main page's press to the mini page's frame,
both on this machine's clock. Each is done several times in one run of the program, and the first
time of each is printed apart from the median of the others: a page's first opening loads its
code, the first session the camera's media framework. Mesa's shader cache is on, as on a user's
machine, in the run's temporary home. The machine's load skews every figure: the load average is
printed beside.

    user_timing.py [rounds]      (run by bench/user_timing/run: a virtual display, a network
                                  namespace of its own)
"""
import json
import os
import statistics
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e_shell"))

from program import start, stop  # noqa: E402
from signed_in import DRIVER_HELPERS, signed_in_env  # noqa: E402

# Injected into every window. The main window waits on the dashboard and then does each step
# ROUNDS times, saying every time it measured; the mini window reports when its Session tab is on
# screen and goes back to the main window.
DRIVER = r"""
(function () {
  const b = window.__velmora;
  if (!b || (b.label !== 'main' && b.label !== 'mini')) return;
HELPERS
  const ROUNDS = ROUNDS_HERE;
  const epoch = () => performance.timeOrigin + performance.now();
  const has = (text) => !!document.body && document.body.textContent.includes(text);
  const shown = () => document.visibilityState === 'visible';
  // The epoch time at which the first frame in which `test` holds has been drawn. Changes to the
  // page and to its visibility (the window coming on screen) are watched as they happen; anything
  // else is looked at every 50 ms.
  function frameWhen(what, test) {
    return new Promise((resolve, reject) => {
      let done = false;
      const end = () => {
        done = true; watcher.disconnect(); document.removeEventListener('visibilitychange', check);
        clearInterval(poll); clearTimeout(limit);
      };
      const check = () => {
        if (done || !test()) return;
        end();
        requestAnimationFrame(() => {
          const ch = new MessageChannel();
          ch.port1.onmessage = () => resolve(epoch());
          ch.port2.postMessage(null);
        });
      };
      const watcher = new MutationObserver(check);
      watcher.observe(document, {childList: true, subtree: true, characterData: true});
      document.addEventListener('visibilitychange', check);
      const poll = setInterval(check, 50);
      const limit = setTimeout(() => { if (!done) { end(); reject(new Error('never saw ' + what)); } }, 120000);
      check();
    });
  }

  if (b.label === 'mini') {
    Promise.all([frameWhen('the window on screen', shown),
                 frameWhen('the Session tab', () => shown() && document.querySelector('.mini-timer .facts'))])
      .then(async ([up, tab]) => {
        say('shown ' + up + ' ' + tab);
        await wait(1000);
        (await until('the expand button', () => button('Expand'))).click();
      })
      .catch((e) => say('failed ' + e));
    return;
  }

  const go = (path) => { history.pushState({}, '', path); dispatchEvent(new PopStateEvent('popstate')); };
  const results = {};
  // Does `action` and notes the milliseconds until the frames where each of `marks` holds.
  async function timed(name, action, marks) {
    const t0 = epoch();
    const frames = Object.entries(marks).map(([mark, test]) => frameWhen(name + ': ' + mark, test));
    action();
    const times = await Promise.all(frames);
    Object.keys(marks).forEach((mark, i) => {
      const key = name + ': ' + mark;
      (results[key] = results[key] || []).push(times[i] - t0);
    });
  }
  let made = 0;
  async function session(tasks) {
    const name = 'Bench Timing ' + (++made);
    const created = await api('/api/v1/sessions', {method: 'POST', body: JSON.stringify({
      name: name, type: 'drop-in', duration: 60, status: 'ongoing',
      schedule: new Date().toISOString().slice(0, 10), time: '12:00 AM',
      website_blocker_enabled: false, website_blocker: {mode: 'custom', category: ['custom'], urls: []},
      snooze_enabled: false, snooze_apps: {slack: false, teams: false}})});
    if (tasks)
      await api('/api/v1/sessions/' + created.data.id + '/tasks', {method: 'POST', body: JSON.stringify({id: [11]})});
    return {id: created.data.id, name: name};
  }
  const lobbyShown = () => location.pathname === '/lobby' && has('My Sessions');
  const lobbyListed = () => lobbyShown() && document.querySelector('.session-list .sl-group, .session-list .vnorecord');
  const dashboardShown = () => location.pathname === '/main' && !!button('Start / Join Session');
  const dashboardFilled = () => dashboardShown() && /Good (morning|afternoon|evening)/.test(
    (document.querySelector('.greeting') || {textContent: ''}).textContent) && document.querySelector('.history tbody tr');

  async function switches() {
    for (let i = 0; i < ROUNDS; i++) {
      await wait(1500);
      await timed('dashboard to lobby', () => button('Start / Join Session').click(),
                  {'page shown': lobbyShown, 'sessions listed': lobbyListed});
      await wait(1500);
      await timed('lobby to dashboard', () => button('Back').click(),
                  {'page shown': dashboardShown, 'greeting and history': dashboardFilled});
    }
  }
  async function sessions() {
    for (let i = 0; i < ROUNDS; i++) {
      for (const tasks of [false, true]) {
        const s = await session(tasks);
        await wait(1500);
        const phase = tasks ? 'Attack Phase | ' + s.name : 'Plan Phase';
        await timed(tasks ? 'a session with its tasks committed' : 'a new session', () => go('/session/' + s.id),
                    {[tasks ? 'attack phase shown' : 'plan phase shown']: () => location.pathname.startsWith('/session/') && has(phase)});
        await wait(3000);
        go('/lobby');
        await until('the lobby', lobbyListed, 1200);
      }
    }
  }
  async function mini() {
    const s = await session(true);
    go('/session/' + s.id);
    await until('the attack phase', () => has('Attack Phase | ' + s.name), 1200);
    for (let i = 0; i < ROUNDS; i++) {
      await wait(3000);
      const press = await until('the mini-window button', () => button('Open the mini window'));
      say('mini pressed ' + epoch());
      press.click();
      await until('the main window hidden', () => !shown(), 600);
      await until('the main window back', shown, 1200);
    }
    go('/lobby');
  }

  async function run() {
    await until('the dashboard', dashboardFilled, 1200);
    await wait(10000); // the rest of the program's start-up
    say('start');
    await switches();
    say('switched');
    await sessions();
    say('opened sessions');
    await mini();
    say('done ' + JSON.stringify(results));
  }
  if (location.pathname === '/main' || location.pathname === '/' || location.pathname.startsWith('/updater'))
    run().catch((e) => say('failed ' + e));
})();
"""


# Press to the mini window's Session tab on screen, median, on a quiet machine; twice this on two
# busy cores.
MINI_GOAL_MS = 1000


def step(out, name, limit):
    """Waits for the main page's line "E2E main <name>" and answers it; a page that failed, a page
    whose web process ended (the program logs it, and the page stays blank), or a program that
    ended, ends the run at once."""
    deadline = time.time() + limit
    while time.time() < deadline:
        for line in list(out.lines):
            if f"E2E main {name}" in line:
                return line
            if ("E2E main failed" in line or "E2E mini failed" in line or
                    ("The page of " in line and " stopped (reason " in line)):
                raise RuntimeError(line.strip())
        if out.proc.poll() is not None:
            raise RuntimeError(f"the program ended ({out.proc.returncode}):\n" + out.text()[-4000:])
        time.sleep(0.2)
    raise RuntimeError(f"no {name!r} within {limit} s:\n" + out.text()[-4000:])


def summary(name, times):
    first, rest = times[0], times[1:]
    line = f"  {name:56s} first {first:6.0f}"
    if rest:
        line += (f"   then median {statistics.median(rest):6.0f} "
                 f"({min(rest):.0f}–{max(rest):.0f}, {len(rest)} times)")
    return line


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 7
    script = DRIVER.replace("HELPERS", DRIVER_HELPERS).replace("ROUNDS_HERE", str(rounds))
    with tempfile.TemporaryDirectory(prefix="velmora-bench-user-timing-",
                                     ignore_cleanup_errors=True) as tmp:
        env = signed_in_env(ROOT, tmp, script)
        # Mesa keeps its compiled shaders for every user unless told not to, and the suites tell it
        # not to. Without that cache each new web view compiles the shaders of its first frames
        # anew under a software renderer, which is most of a mini window's opening here (some
        # 0.6 s of a second), where a user's machine has them from its first opening on. The cache
        # is in this run's temporary home; the main window's first pages and the first opening,
        # printed apart, fill it.
        env.pop("MESA_SHADER_CACHE_DISABLE", None)
        run, out = start(ROOT, env)
        try:
            step(out, "start", 180)
            step(out, "switched", rounds * 60)
            step(out, "opened sessions", rounds * 120)
            results = json.loads(step(out, "done", rounds * 60).split("E2E main done ", 1)[1])
            pressed = [float(l.split("E2E main mini pressed ")[1]) for l in out.lines
                       if "E2E main mini pressed " in l]
            on_screen = [[float(t) for t in l.split("E2E mini shown ")[1].split()]
                         for l in out.lines if "E2E mini shown " in l]
        finally:
            stop(run)
    if len(pressed) != rounds or len(on_screen) != rounds:
        raise RuntimeError(f"{len(pressed)} presses of the mini-window button, {len(on_screen)} "
                           f"mini windows on screen; expected {rounds} of each")
    results["opening the mini window: its window on screen"] = [
        up - press for press, (up, _) in zip(pressed, on_screen)]
    results["opening the mini window: its Session tab on screen"] = [
        tab - press for press, (_, tab) in zip(pressed, on_screen)]
    with open("/proc/loadavg") as f:
        load = " ".join(f.read().split()[:3])
    print(f"user timing in the real program, ms from the action to the frame that shows it "
          f"({rounds} times each; load average now {load}):")
    for name, times in results.items():
        print(summary(name, times))
    tab = results["opening the mini window: its Session tab on screen"][1:]
    if tab:
        cores = len(os.sched_getaffinity(0))
        goal = MINI_GOAL_MS * (2 if cores <= 2 else 1)
        median = statistics.median(tab)
        print(f"mini window: press to Session tab on screen, median {median:.0f} ms on {cores} cores "
              f"(goal <= {MINI_GOAL_MS} ms on a quiet machine, <= {2 * MINI_GOAL_MS} ms on two busy "
              f"cores; here <= {goal} ms: {'met' if median <= goal else 'not met'})")


if __name__ == "__main__":
    main()
