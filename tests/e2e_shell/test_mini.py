#!/usr/bin/env python3
"""The mini window in the real program: `scripts/run` under a virtual display with a fresh HOME
that is already signed in to the sandbox.

A script injected into every window drives both: the main window starts a session with a task
committed and opens its page (straight in the attack phase), then presses the mini-window button;
the mini window reports its size, downloads a sandbox track, presses "Play", checks the task and
goes back to the main window, which switches to the dark theme and opens the mini window again.
Checks that
- the mini window opens at 336 x 155, kept above the others, and the main window is hidden;
- behind the mini window, for 30 s, the hidden main page's face detector examines frames at least
  half as often as it did while shown, and its sampler still completes a slot every 5 seconds
  (WebKit's test-pattern camera shows no face, so the slots hold 0; the face itself is the
  browser tests' part);
- it comes on screen with its content, both times: its Session tab is laid out before the window
  appears, instead of the window standing empty while its page starts (the time to its first frame
  drawn is printed);
- "Play" in the mini window plays the track in the main window, whose progress the mini shows;
- checking the task in the mini window checks it on the main window's session page;
- opened again, it shows the main window's values at once: its presence score and the
  participants' task counts, not a placeholder or "loading" until the next update there;
- pressed again while it starts, the button shows it is busy and takes no press (the window is
  then made once, not closed and made anew at each press; the browser tests count that);
- both times its page runs in a web process that was ready before the press: no process is
  started between the press and its Session tab being laid out.
Pictures of the mini window are kept in build/screenshots/celebration/mini-window-*.png.

    test_mini.py <repository root>      (run under a virtual display, in a network namespace of its own)
"""
import json
import os
import re
import subprocess
import sys
import tempfile
import time

from program import Appearances, WebProcessStarts, geometry, grab, settle, shown_windows, start, stop
from signed_in import DRIVER_HELPERS, signed_in_env


DRIVER = r"""
(function () {
  const b = window.__velmora;
  if (!b || (b.label !== 'main' && b.label !== 'mini')) return;
%(helpers)s
  if (b.label === 'mini') {
    // When the Session tab's content is first laid out (an observer, which hidden pages do not
    // hold back as they do timers), and its first frame drawn with the presence score it shows.
    const score = () => (document.querySelector('.mini-timer .score') || {innerText: ''}).textContent.trim();
    const laidOut = new MutationObserver(() => {
      if (!document.querySelector('.mini-timer .facts')) return;
      laidOut.disconnect();
      say('content laid out at ' + Date.now());
    });
    laidOut.observe(document, {childList: true, subtree: true});
    const onScreen = () => {
      if (document.visibilityState === 'visible' && document.querySelector('.mini-timer .facts'))
        return say('content on screen at ' + Date.now() + ' score "' + score() + '"');
      requestAnimationFrame(onScreen);
    };
    requestAnimationFrame(onScreen);
    const store = (key) => b.invoke('plugin:store|get', {path: 'store.json', key: key});

    const shown = () => until('the Session tab on screen', () => document.visibilityState === 'visible' && document.querySelector('.mini-timer .facts'));

    // Opened again: the participants' counts as they stand when the window comes on screen.
    async function reopened() {
      await shown();
      (await until('the participants button', () => button('Participants'))).click();
      const row = await until('a participant', () => document.querySelector('.participant-list li'));
      say('participant tasks "' + row.querySelector('.tasks').textContent.trim() + '" theme ' +
          (document.documentElement.classList.contains('dark') ? 'dark' : 'light'));
      (await until('the panel to close', () => button('Close'))).click();
      say('again done');
    }

    async function remote() {
      await b.invoke('plugin:store|set', {path: 'store.json', key: 'e2e-mini-opened', value: true});
      await shown();
      await wait(1500); // as a user would look before pressing, and time for its first picture
      say('size ' + innerWidth + 'x' + innerHeight);
      // The main page measures its detector behind this window first; the user works here after.
      await until('the main page to measure presence', async () => (await store('e2e-presence-measured')).exists, 1200);
      (await until('the Music tab', () => [...document.querySelectorAll('[role=tab], button')].find((e) => e.textContent.trim() === 'Music'))).click();
      (await until('the track list button', () => button('Track list'))).click();
      const row = await until('the first track', () => document.querySelector('.mini-music li'));
      const download = row.querySelector('button[aria-label=Download]');
      if (download) {
        say('downloads ' + row.querySelector('.name').textContent.trim());
        download.click();
        await until('the download to end', () => row.querySelector('button[aria-label=Play]'), 600);
      }
      say('presses Play on ' + row.querySelector('.name').textContent.trim());
      row.querySelector('button[aria-label=Play]').click();
      await until('the main window to play', () => row.querySelector('button[aria-label=Stop]'), 300);
      const times = await until('progress from the main window', () => {
        const t = row.querySelector('.line span');
        return t && /^0:0[2-9]/.test(t.textContent.trim()) && t.textContent.trim();
      }, 300);
      say('progress ' + times);
      await wait(3000); // time for a picture of the playing track
      (await until('the Tasks tab', () => [...document.querySelectorAll('[role=tab], button')].find((e) => e.textContent.trim() === 'Tasks'))).click();
      const box = await until('a task box', () => document.querySelector('.mini-tasks input[type=checkbox]'));
      say('checks ' + box.closest('label').textContent.trim());
      box.click();
      await until('the box to settle', () => box.checked && !box.disabled);
      say('checked');
      await wait(6000); // time for a picture of the checked task, on a busy machine too
      (await until('the expand button', () => button('Expand'))).click();
    }
    store('e2e-mini-opened').then((r) => (r.exists ? reopened() : remote())).catch((e) => say('failed ' + e));
    return;
  }

  // The main window: the session's music, as the page reads it from the music folder and plays it,
  // and the presence slots it saves.
  let lastRead = '';
  const slotSaves = [];
  const read = window.fetch;
  window.fetch = function (input, init) {
    const url = String(input && input.url || input);
    if (url.includes('/audio/')) lastRead = decodeURIComponent(url.split('/').pop());
    if (/\/scores\/\d+\/data$/.test(url) && init && init.method === 'PUT') slotSaves.push(performance.now());
    return read.apply(this, arguments);
  };
  // The frames the face detector examines: each one is sent to its runtime.
  const examined = [];
  let runtime;
  Object.defineProperty(window, 'FaceDetection', {configurable: true, get: () => runtime, set: (cls) => {
    const send = cls.prototype.send;
    cls.prototype.send = function () {
      examined.push(performance.now());
      return send.apply(this, arguments);
    };
    runtime = cls;
  }});
  const since = (list, from, to) => list.filter((t) => t >= from && t < to).length;
  const play = HTMLMediaElement.prototype.play;
  HTMLMediaElement.prototype.play = function () {
    const el = this;
    const music = el.src.startsWith('blob:') || el.src.includes('/audio/');
    if (music && !el.__reported) {
      el.__reported = true;
      const file = el.src.includes('/audio/') ? decodeURIComponent(el.src.split('/').pop()) : lastRead;
      el.addEventListener('timeupdate', function report() {
        if (el.currentTime < 1) return;
        el.removeEventListener('timeupdate', report);
        say('plays ' + file);
      });
      el.addEventListener('error', () => say('cannot play ' + file + ': ' + (el.error && el.error.code)));
    }
    return play.apply(this, arguments);
  };

  async function start() {
    const created = await api('/api/v1/sessions', {method: 'POST', body: JSON.stringify({
      name: 'Shell Mini', type: 'drop-in', duration: 60, status: 'ongoing',
      schedule: new Date().toISOString().slice(0, 10), time: '12:00 AM',
      website_blocker_enabled: false, website_blocker: {mode: 'custom', category: ['custom'], urls: []},
      snooze_enabled: false, snooze_apps: {slack: false, teams: false}})});
    const id = created.data.id;
    await api('/api/v1/sessions/' + id + '/tasks', {method: 'POST', body: JSON.stringify({id: [11]})});
    window.name = 'e2e-session-' + id;
    say('opens session ' + id);
    location.href = '/session/' + id;
  }

  async function inSession(id) {
    await until('the attack phase', () => seen('Attack Phase'), 900);
    const [task] = (await api('/api/v1/sessions/' + id + '/tasks?scope=user')).data;
    say('shows Attack Phase with ' + task.context);
    await until('the detector at work', () => examined.length > 0, 1200);
    const shown = performance.now();
    await wait(10000);
    const visible = since(examined, shown, performance.now()) / ((performance.now() - shown) / 1000);
    say('presses the mini-window button at ' + Date.now());
    (await until('the mini-window button', () => button('Open the mini window'))).click();
    await until('the main page to be hidden', () => document.visibilityState === 'hidden', 600);
    const hidden = performance.now();
    await wait(30000);
    const end = performance.now();
    say('presence ' + JSON.stringify({visible: visible, hidden: since(examined, hidden, end) / ((end - hidden) / 1000),
      slots: since(slotSaves, hidden, end), still: document.visibilityState}));
    await b.invoke('plugin:store|set', {path: 'store.json', key: 'e2e-presence-measured', value: true});
    const boxes = () => [...document.querySelectorAll('input[type=checkbox]')].filter((e) => e.getAttribute('aria-label') === task.context);
    await until('the task in the list', () => boxes().length);
    await until('the task checked from the mini window', () => boxes().some((e) => e.checked), 1800);
    say('sees the task checked');
    // Back from the mini window (its expand button), the user opens it again; the new window
    // starts in the theme now chosen.
    await until('the main window back on screen', () => document.visibilityState === 'visible', 600);
    await b.invoke('plugin:store|set', {path: 'store.json', key: 'theme', value: 'dark'});
    say('presses the mini-window button again at ' + Date.now());
    const open = await until('the mini-window button', () => button('Open the mini window'));
    open.click();
    await wait(100);
    say('button ' + (open.disabled && open.getAttribute('aria-busy') === 'true' ? 'busy' : 'idle') + ' after the press');
    // Pressed again while the window starts, as an impatient user would (a disabled button takes
    // no click); not once it is up, when a press rightly makes a new one.
    for (let i = 0; i < 2; i++) {
      await wait(1000);
      if (document.visibilityState === 'hidden') break;
      open.click();
      say('presses it again while the window starts');
    }
  }

  // window.name lives on across the page loads of this window.
  if (location.pathname.startsWith('/session/')) {
    inSession(location.pathname.split('/').pop()).catch((e) => say('failed ' + e));
    return;
  }
  if (window.name.startsWith('e2e-')) return;
  const timer = setInterval(() => {
    if (location.pathname !== '/main') return;
    clearInterval(timer);
    start().catch((e) => say('failed ' + e));
  }, 300);
})();
""" % {"helpers": DRIVER_HELPERS}


def window_of(title, env):
    found = subprocess.run(["xdotool", "search", "--name", f"^{title}$"], env=env,
                           capture_output=True, text=True, timeout=10).stdout.split()
    return found[-1] if found else None


def main():
    root = os.path.abspath(sys.argv[1])

    def picture(window, name):
        """Keeps a picture of one window under build/screenshots/celebration."""
        if not window:
            return
        grab(os.path.join(root, "build/screenshots/celebration", name + ".png"),
             *geometry(window, env), env)
    audio = os.path.join(root, "build/bin/audio")
    had = set(os.listdir(audio)) if os.path.isdir(audio) else set()
    failures = []

    def check(condition, what):
        print(("ok   " if condition else "FAIL ") + what)
        if not condition:
            failures.append(what)

    with tempfile.TemporaryDirectory(prefix="velmora-mini-", ignore_cleanup_errors=True) as tmp:
        env = signed_in_env(root, tmp, DRIVER)
        run, out = start(root, env)
        appearing = None
        processes = WebProcessStarts(run.pid)

        def appeared(n, name):
            """Checks the n-th mini window's coming on screen; answers the page's report of its
            first frame drawn."""
            seen = appearing.pictures[n][1]
            def report(what):
                lines = lambda: [l for l in out.lines if f"E2E mini {what} at" in l]
                if not settle(lambda: len(lines()) > n, 60):
                    raise AssertionError(f"the {name} mini window never reported its {what}")
                return lines()[n], int(lines()[n].split(f"{what} at ")[1].split()[0]) / 1000
            _, laid_out = report("content laid out")
            line, drawn = report("content on screen")
            check(laid_out <= seen, f"the {name} mini window comes on screen with its Session tab "
                  f"laid out ({seen - laid_out:.2f} s before), not empty while its page starts")
            presses = [l for l in out.lines if "E2E main presses the mini-window button" in l]
            pressed = int(presses[n].split(" at ")[1].split()[0]) / 1000
            started = processes.started_within(pressed, laid_out)
            check(not started and processes.seen, f"the {name} mini window's page runs in a web "
                  f"process that was ready before the press (started since: {started})")
            print(f"     (its first frame drawn {drawn - seen:.2f} s after it appeared)")
            return line

        try:
            out.wait_for("E2E main shows Attack Phase", limit=150)
            appearing = Appearances("Mini Player", env)
            out.wait_for("E2E mini size", limit=150)
            line = next(l for l in out.lines if "E2E mini size" in l)
            check("size 336x155" in line, "the mini window opens at 336 x 155")
            mini = window_of("Mini Player", env)
            main_window = window_of("Velmora by Tarnwick", env)
            def above():
                return mini and "_NET_WM_STATE_ABOVE" in subprocess.run(
                    ["xprop", "-id", mini, "_NET_WM_STATE"], env=env, capture_output=True,
                    text=True).stdout
            check(settle(above), "the mini window is kept above the others")
            # The main window hides once the mini window is up, which can be a while after the
            # mini page has reported its size.
            def main_hidden():
                return main_window not in shown_windows("Velmora by Tarnwick", env)
            check(main_window is not None and settle(main_hidden), "the main window is hidden")
            presence = json.loads(out.wait_for("E2E main presence", limit=120)
                                  .split("E2E main presence ", 1)[1].strip())
            print(f"     frames examined a second: {presence['visible']:.2f} shown, "
                  f"{presence['hidden']:.2f} behind the mini window; slots saved in 30 s: "
                  f"{presence['slots']}")
            check(presence["still"] == "hidden", "the main page stays hidden behind the mini window")
            check(presence["visible"] > 0 and presence["hidden"] >= presence["visible"] / 2,
                  "the detector examines frames behind the mini window at least half as often")
            check(presence["slots"] >= 5,
                  "behind the mini window a slot is saved every 5 seconds (a sample a second)")
            out.wait_for("E2E mini presses Play", limit=120)
            out.wait_for("E2E main plays", limit=60)
            played = next(l for l in out.lines if "E2E main plays" in l)
            pressed = next(l for l in out.lines if "E2E mini presses Play" in l)
            track = pressed.split("presses Play on ")[1].split()[0].lower()
            check(track in played, "the main window plays the track pressed in the mini window")
            out.wait_for("E2E mini progress", limit=60)
            check(True, "the mini window shows the main window's progress")
            picture(mini, "mini-window-music")
            out.wait_for("E2E mini checked", limit=60)
            time.sleep(1)
            picture(mini, "mini-window-tasks")
            out.wait_for("E2E main sees the task checked", limit=60)
            check(True, "checking the task in the mini window checks it in the main window")
            appeared(0, "first")

            pressed_again = time.time()
            out.wait_for("E2E main presses the mini-window button again", limit=60)
            reopening = len(out.lines)
            busy = out.wait_for("after the press", limit=30)
            check(" busy after the press" in busy, "the mini-window button shows it is busy while the "
                  "window starts, and takes no further press")
            out.wait_for("E2E mini again done", limit=90)
            again = [l for l in out.lines[reopening:] if "presses it again while" in l]
            print(f"     (pressed {1 + len(again)} times while it started)")
            check(settle(lambda: len(appearing.pictures) >= 2), "the mini window comes on screen again")
            print(f"     (on screen {appearing.pictures[1][1] - pressed_again:.1f} s after the first press)")
            again = appeared(1, "reopened")
            score = again.split('score "')[1].split('"')[0]
            check(score.endswith("%") and score[:-1].replace(".", "").isdigit(),
                  f"opened again, it shows the main window's presence score at once ({score!r})")
            tasks = next(l for l in out.lines if "E2E mini participant tasks" in l)
            # The main window learns of the completed task at the sandbox's next scores push, so
            # its count may still read 0 then; what the reopened window must not show is "loading".
            check(re.search(r'tasks "[01]/1"', tasks) is not None, "opened again, it shows the "
                  "participant's task counts from the main window at once: "
                  + tasks.split("E2E mini ")[1].strip())
            check("theme dark" in tasks, "the mini window opened again follows the theme chosen")
            time.sleep(1)
            picture(window_of("Mini Player", env), "mini-window-dark")
        except AssertionError as e:
            failures.append(str(e).splitlines()[0])
        finally:
            if appearing:
                appearing.stop()
            processes.stop()
            stop(run)

            # Leave the music folder as it was, so that the next run downloads again.
            if os.path.isdir(audio):
                for name in set(os.listdir(audio)) - had:
                    os.remove(os.path.join(audio, name))
    if failures:
        print(f"{len(failures)} check(s) failed: {failures}")
        print(out.text()[-6000:])
        sys.exit(1)
    print("e2e mini: all checks passed")


if __name__ == "__main__":
    main()
