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

    test_looks.py <repository root>      (run under a virtual display, in a network namespace of its own)
"""
import os
import subprocess
import tempfile
import time

from program import Checks, geometry, grab, settle, start, stop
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
  until('the dashboard', () => seen('Good ')).then(() => {
    sessionStorage.setItem('e2e-reloaded', '1');
    say('reloads the dashboard');
    location.reload();
  }).catch((e) => say('failed ' + e));
})();
""" % {"helpers": DRIVER_HELPERS}


def tooltips(env):
    """The tooltips of the desktop that the program shows now."""
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--class", "velmora"], env=env,
                           capture_output=True, text=True, timeout=10).stdout.split()
    shown = []
    for window in found:
        kind = subprocess.run(["xprop", "-id", window, "_NET_WM_WINDOW_TYPE"], env=env,
                              capture_output=True, text=True, timeout=10).stdout
        if "TOOLTIP" in kind:
            shown.append(window)
    return shown


def main():
    import sys
    root = os.path.abspath(sys.argv[1])
    check = Checks()
    wm = subprocess.Popen(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL)
    with tempfile.TemporaryDirectory(prefix="velmora-looks-", ignore_cleanup_errors=True) as tmp:
        env = signed_in_env(root, tmp, DRIVER)
        run, out = start(root, env)
        try:
            out.wait_for("E2E main holds the splash", limit=150)
            found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name",
                                    "^Velmora by Tarnwick$"], env=env, capture_output=True,
                                   text=True, timeout=10).stdout.split()
            x, y, width, height = geometry(found[-1], env)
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
            wm.terminate()
            wm.wait(10)
    check.finish(out, "e2e looks")


if __name__ == "__main__":
    main()
