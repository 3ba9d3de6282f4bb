#!/usr/bin/env python3
"""What only the real program's web view shows of the pages' looks: `scripts/run` under a virtual
display with a window manager and a fresh HOME that is already signed in to the sandbox.

The web view turns an element's title into a tooltip of the desktop's own, and leaves it standing
when the page changes under a pointer that does not move. A script injected into the main window
reloads the dashboard once and holds the front-end's start for a few seconds, so that the splash
stays on screen while the pointer moves over it and comes to rest, as a user's pointer does while
the program starts. Checks that
- once the page is up, no tooltip stands over it (the splash's title, "Splash Screen", is never
  shown as one).
A picture of the window is kept in build/screenshots/looks/splash-after-start.png.

The open list of a native select is drawn by the desktop's toolkit, not by the page. Started with
the dark theme stored, the session wizard's Duration is opened with a click, the list looked at,
closed with Escape; then the theme is switched to light in Settings › Appearance and the list
opened again. Checks that
- the open list is dark in the dark theme and light in the light one.
Pictures of both are kept in build/screenshots/looks/native-list-{dark,light}.png.

    test_looks.py <repository root>      (run under a virtual display, in a network namespace of its own)
"""
import json
import os
import re
import subprocess
import tempfile
import time

from program import Checks, app_data, geometry, grab, pixels, settle, shown_windows, start, stop
from signed_in import DRIVER_HELPERS, signed_in_env

DRIVER = r"""
(function () {
  const b = window.__velmora;
  if (!b || b.label !== 'main') return;
%(helpers)s
  if (sessionStorage.getItem('e2e-reloaded')) {
    // The front-end's start is held for a few seconds, the splash on screen meanwhile: its module
    // script is taken aside before it runs and put back later.
    const held = new MutationObserver(() => {
      const script = document.querySelector('script[type=module][src]');
      if (!script) return;
      held.disconnect();
      script.type = 'text/x-held';
      say('holds the splash');
      setTimeout(() => {
        const run = document.createElement('script');
        run.type = 'module';
        run.src = script.src;
        document.head.appendChild(run);
      }, 5000);
    });
    held.observe(document, {childList: true, subtree: true});
    until('the dashboard again', () => seen('Good ')).then(() => say('shows the dashboard again')).catch((e) => say('failed ' + e));
    return;
  }
  // The page can reach the dashboard while its window still waits for the updater's hand-over;
  // the reload comes once the window is on screen, so that the held splash is.
  until('the dashboard on screen', () => seen('Good ') && document.visibilityState === 'visible').then(() => {
    sessionStorage.setItem('e2e-reloaded', '1');
    say('reloads the dashboard');
    location.reload();
  }).catch((e) => say('failed ' + e));
})();
""" % {"helpers": DRIVER_HELPERS}


# Opens the session wizard from the dashboard and reports where its Duration select and its name
# field are; once the user has clicked the name field (the list closed), switches the theme to
# light in Settings › Appearance and reports the select again.
LISTS_DRIVER = r"""
(function () {
  const b = window.__velmora;
  if (!b || b.label !== 'main') return;
%(helpers)s
  const shown = (selector) => () => {
    const e = document.querySelector(selector);
    return e && e.getBoundingClientRect().width > 0 && e;
  };
  const where = (e) => {
    const r = e.getBoundingClientRect();
    return [r.x + r.width / 2, r.y + r.height / 2].map(Math.round).join(' ');
  };
  // The wizard is drawn anew and moves while it settles: the fields are looked up again until
  // both stand in the window and stay put for a while.
  const places = () => {
    const select = document.querySelector('#session-duration'), name = document.querySelector('#session-name');
    if (!select || !name) return null;
    const r = select.getBoundingClientRect();
    if (r.width === 0) return null;
    if (r.top < 0 || r.bottom > window.innerHeight) {
      select.scrollIntoView({block: 'center'});
      return null;
    }
    return `select at ${where(select)} name at ${where(name)}`;
  };
  async function report(theme) {
    await until('the Duration select', shown('#session-duration'));
    let last = null;
    await until('the wizard at rest', async () => {
      const now = places();
      const still = now !== null && now === last;
      last = now;
      if (!still) await wait(300);
      return still;
    });
    say(`${theme} ${last}`);
  }
  (async () => {
    await until('the dashboard', () => seen('Good '));
    (await until('Start / Join Session', () => button('Start / Join Session'))).click();
    (await until('Create Session', () => button('Create Session'))).click();
    await report('dark');
    await until('the name field chosen', () => document.activeElement === document.querySelector('#session-name'));
    (await until('Settings', () => button('Settings'))).click();
    (await until('Appearance', () => button('Appearance'))).click();
    (await until('Light Mode', () => button('Light Mode'))).click();
    await until('the light theme', () => !document.documentElement.classList.contains('dark'));
    window.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape'}));
    await until('Settings closed', () => !button('Appearance'));
    await report('light');
  })().catch((e) => say('failed ' + e));
})();
""" % {"helpers": DRIVER_HELPERS}


def main_window(env, limit=30):
    """The main window's id once it is on screen, or None. Its page can be up a while before the
    window is: the window waits for the updater's hand-over, which is slow on a busy machine."""
    found = []

    def on_screen():
        found[:] = shown_windows("Velmora by Tarnwick", env)
        return bool(found)

    return found[-1] if settle(on_screen, limit) else None


def shown_of_type(env, kind):
    """The program's windows shown now whose window type names `kind` (TOOLTIP, COMBO …)."""
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--class", "velmora"], env=env,
                           capture_output=True, text=True, timeout=10).stdout.split()
    return [window for window in found
            if kind in subprocess.run(["xprop", "-id", window, "_NET_WM_WINDOW_TYPE"], env=env,
                                      capture_output=True, text=True, timeout=10).stdout]


def tooltips(env):
    """The tooltips of the desktop that the program shows now."""
    return shown_of_type(env, "TOOLTIP")


def open_list(env):
    """The geometry of the open list of a select, or None when no list is open."""
    for window in shown_of_type(env, "COMBO"):
        try:
            return geometry(window, env)
        except subprocess.CalledProcessError:
            return None  # closed meanwhile
    return None


def click(env, window, at):
    """A click at `at`, in pixels of the page in `window`."""
    subprocess.run(["xdotool", "mousemove", str(window[0] + at[0]), str(window[1] + at[1]),
                    "click", "1"], env=env, timeout=10)


def drawn_list(place, env, limit=10):
    """The RGB bytes of the open list at `place` once it is drawn, that is, once its chosen row
    shows the toolkit's blue (of the light or the dark variant): a list just mapped may still show
    what lay below it."""
    deadline = time.time() + limit
    while True:
        rgb = pixels(*place, env=env)
        blue = sum(1 for i in range(0, len(rgb) - 2, 3)
                   if rgb[i] < 70 and 60 < rgb[i + 1] < 150 and rgb[i + 2] > 140)
        if blue > 1000 or time.time() >= deadline:
            return rgb
        time.sleep(0.2)


def shows_text(env, window, at):
    """Whether the screen shows more than one colour in a strip of the page left of `at`: the page
    is drawn a while after the web view laid it out, and until then the window shows an older
    frame (the plain "Connecting to Server ..." screen at start)."""
    rgb = pixels(window[0] + at[0] - 240, window[1] + at[1] - 8, 160, 16, env=env)
    return len({rgb[i:i + 3] for i in range(0, len(rgb) - 2, 3)}) > 2


def lightness(rgb):
    """The mean lightness (0 black to 255 white) of RGB bytes."""
    n = len(rgb) // 3
    return sum(0.2126 * rgb[3 * i] + 0.7152 * rgb[3 * i + 1] + 0.0722 * rgb[3 * i + 2]
               for i in range(n)) / max(n, 1)


def native_lists(root, check):
    """The open list of a native select follows the app's theme, at start and when it changes."""
    with tempfile.TemporaryDirectory(prefix="velmora-lists-", ignore_cleanup_errors=True) as tmp:
        env = signed_in_env(root, tmp, LISTS_DRIVER)
        store = os.path.join(app_data(env), "store.json")
        with open(store) as f:
            stored = json.load(f)
        with open(store, "w") as f:
            json.dump(dict(stored, theme="dark"), f)
        run, out = start(root, env)
        try:
            for theme in ("dark", "light"):
                line = out.wait_for(f"E2E main {theme} select at", limit=150)
                at = re.search(r"select at (-?\d+) (-?\d+) name at (-?\d+) (-?\d+)", line)
                if not check(at, f"{theme} theme: the wizard says where its fields are "
                             f"({line.split('E2E ')[-1].strip()})"):
                    break
                select, name = (int(at[1]), int(at[2])), (int(at[3]), int(at[4]))
                shown = main_window(env)
                if not check(shown is not None, f"{theme} theme: the main window is on screen"):
                    break
                window = geometry(shown, env)
                check(settle(lambda: shows_text(env, window, select), 10),
                      f"{theme} theme: the wizard is drawn")
                click(env, window, select)
                if not check(settle(lambda: open_list(env), 10),
                             f"{theme} theme: the Duration list opens"):
                    break
                place = open_list(env)
                lit = lightness(drawn_list(place, env))
                # The window and the list, as the user sees them.
                left, top = min(window[0], place[0]), min(window[1], place[1])
                right = max(window[0] + window[2], place[0] + place[2])
                bottom = max(window[1] + window[3], place[1] + place[3])
                grab(os.path.join(root, f"build/screenshots/looks/native-list-{theme}.png"),
                     left, top, right - left, bottom - top, env)
                if theme == "dark":
                    check(lit < 100, f"dark theme: the open list is dark (lightness {lit:.0f})")
                else:
                    check(lit > 170, f"light theme: the open list is light (lightness {lit:.0f})")
                # The user closes the list and moves on to the name field.
                subprocess.run(["xdotool", "key", "Escape"], env=env, timeout=10)
                settle(lambda: open_list(env) is None, 5)
                click(env, window, name)
        except AssertionError as e:
            check(False, str(e).splitlines()[0])
        finally:
            stop(run)
    return out


def splash(root, check):
    """No tooltip of the desktop stands over the page once it is up."""
    with tempfile.TemporaryDirectory(prefix="velmora-looks-", ignore_cleanup_errors=True) as tmp:
        env = signed_in_env(root, tmp, DRIVER)
        run, out = start(root, env)
        try:
            out.wait_for("E2E main holds the splash", limit=150)
            window = main_window(env)
            if window is None:
                raise AssertionError("the main window is not on screen while the splash is held")
            x, y, width, height = geometry(window, env)
            # The pointer crosses the splash and comes to rest on it.
            for step in range(10):
                subprocess.run(["xdotool", "mousemove", str(x + width // 2 - 50 + step * 10),
                                str(y + height // 2)], env=env, timeout=10)
                time.sleep(0.1)
            out.wait_for("E2E main shows the dashboard again", limit=60)
            time.sleep(2)
            standing = settle(lambda: tooltips(env), 2)
            if not standing:
                # Under a virtual display the window is drawn anew only once something happens in it.
                subprocess.run(["xdotool", "mousemove_relative", "1", "1"], env=env, timeout=10)
                time.sleep(1)
            grab(os.path.join(root, "build/screenshots/looks/splash-after-start.png"),
                 x, y, width, height, env)
            check(not standing,
                  "no tooltip stands over the page once it is up (the splash's title is none)")
        except AssertionError as e:
            check(False, str(e).splitlines()[0])
        finally:
            stop(run)
    return out


def main():
    import sys
    root = os.path.abspath(sys.argv[1])
    check = Checks()
    wm = subprocess.Popen(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL)
    shown = None  # the output of the first run with a failure, shown with the failures
    try:
        for case in (splash, native_lists):
            before = len(check.failures)
            out = case(root, check)
            if shown is None and len(check.failures) > before:
                shown = out
    finally:
        wm.terminate()
        wm.wait(10)
    check.finish(shown or out, "e2e looks")


if __name__ == "__main__":
    main()
