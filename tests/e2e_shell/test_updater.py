#!/usr/bin/env python3
"""The updater window's first moments in the real program: `scripts/run` under a virtual display
with a fresh HOME, once in the light and once in the dark theme, with no update on the feed.

A script injected into the updater's page holds its update check back for a few seconds, as a
slow feed would, and reports the first frame on screen that shows "Checking for updates ...".
Pictures of the window are taken as it appears and then at intervals until it goes. Checks that
- the window comes on screen with the text already in its page and draws it within a moment of
  its appearance (it is not shown empty while its page starts);
- the check then runs as before: the window hands over to the main window and closes.
The pictures are kept in build/screenshots/updater/.

    test_updater.py <repository root>      (run under a virtual display, in a network namespace of its own)
"""
import json
import os
import subprocess
import sys
import tempfile
import time

from program import (Appearances, Checks, app_data, fresh_env, geometry, pixels, save_picture,
                     settle, shown_windows, start, stop, violet)

# How long the stand-in for a slow feed holds the check back.
CHECK_HELD_MS = 12000
# The most time from the window's appearance to its text on screen: the page's first look is
# ready before the window is shown, so this is the time to draw it, with room for a loaded machine.
TEXT_WITHIN = 3
# The pictures kept are those from this long after the window's appearance.
SETTLED = 4

DRIVER = r"""
(function () {
  const b = window.__velmora;
  if (!b || b.label !== 'updater') return;
  const say = (m) => b.invoke('plugin:log|log', {level: 'info', message: 'E2E ' + m, location: 'e2e'});
  const handler = window.webkit.messageHandlers.velmora;
  const post = handler.postMessage.bind(handler);
  handler.postMessage = (message) => {
    if (!message.includes('"plugin:updater|check"')) return post(message);
    say('check asked');
    return new Promise((r) => setTimeout(r, %(held)d)).then(() => {
      say('check sent at ' + Date.now());
      return post(message);
    });
  };
  // Its first look in the document, seen by an observer (which a page not on screen yet does not
  // hold back as it does timers).
  const laidOut = new MutationObserver(() => {
    if (!document.body || !document.body.textContent.includes('Checking for updates ...')) return;
    laidOut.disconnect();
    say('text laid out at ' + Date.now());
  });
  laidOut.observe(document, {childList: true, subtree: true});
  const onScreen = () => {
    if (document.visibilityState === 'visible' && document.body && document.body.innerText.includes('Checking for updates ...'))
      return say('text on screen at ' + Date.now());
    requestAnimationFrame(onScreen);
  };
  requestAnimationFrame(onScreen);
})();
""" % {"held": CHECK_HELD_MS}


def ink(rgb, width, height):
    """How many pixels of the window's lower half (where the text stands) differ clearly from
    its background, taken at the top left corner inside the rounded edge."""
    row = 3 * width
    corner = rgb[6 * row + 18: 6 * row + 21]
    return sum(1 for i in range(row * (height // 2), len(rgb) - 2, 3)
               if sum(abs(rgb[i + k] - corner[k]) for k in range(3)) > 150)


def main():
    root = os.path.abspath(sys.argv[1])
    check = Checks()

    for theme in ("light", "dark"):
        with tempfile.TemporaryDirectory(prefix="velmora-updater-", ignore_cleanup_errors=True) as tmp:
            env = fresh_env(tmp, DRIVER)
            with open(os.path.join(app_data(env), "store.json"), "w") as f:
                json.dump({"theme": theme}, f)
            # The pointer away from where the window appears, out of its pictures.
            subprocess.run(["xdotool", "mousemove", "0", "0"], env=env, timeout=10)
            appearing = Appearances("Updater", env)
            run, out = start(root, env)
            pictures = []
            try:
                out.wait_for("E2E check asked", limit=120)
                # The page asks for the check before its window is on screen, which on a busy
                # machine can be a while later; the pictures run from then until the hand-over.
                if not settle(lambda: shown_windows("Updater", env), 60):
                    raise AssertionError(f"{theme}: the updater window never came on screen")
                while True:
                    found = shown_windows("Updater", env)
                    if not found:
                        break
                    try:
                        place = geometry(found[0], env)
                    except subprocess.CalledProcessError:
                        break
                    taken = time.time()
                    rgb = pixels(*place, env=env)
                    pictures.append((taken, place, rgb))
                    time.sleep(0.4)
                out.wait_for("E2E text on screen at", limit=10)
                appearing.stop()
                check(len(appearing.pictures) == 1, f"{theme}: the updater window appears once")
                _, seen, (_, _, width, height), first = appearing.pictures[0]
                line = next(l for l in out.lines if "E2E text on screen at" in l)
                shown = int(line.split("text on screen at ")[1].split()[0]) / 1000
                line = out.wait_for("E2E text laid out at", limit=10)
                laid_out = int(line.split("text laid out at ")[1].split()[0]) / 1000
                check(laid_out <= seen, f"{theme}: the updater window comes on screen with its text "
                      f"in its page ({seen - laid_out:.2f} s before), not empty while the page starts")
                check(shown - seen <= TEXT_WITHIN, f"{theme}: the updater window shows "
                      f"\"Checking for updates ...\" {shown - seen:.2f} s after it appears "
                      f"(at most {TEXT_WITHIN} s)")
                save_picture(os.path.join(root, f"build/screenshots/updater/{theme}-appearing.png"),
                             width, height, first)
                line = out.wait_for("E2E check sent at", limit=CHECK_HELD_MS / 1000 + 60)
                sent = int(line.split("check sent at ")[1].split()[0]) / 1000
                # The pictures of the window's own page, begun before the check went out: the
                # hand-over that follows it takes the window away.
                later = [(t, place, rgb) for t, place, rgb in pictures
                         if max(shown, seen + SETTLED) <= t < sent]
                # What the X server holds can lag the page's frames by seconds on a loaded machine,
                # so the pictures are kept to be looked at and their blank ones only reported.
                blank = [round(t - seen, 1) for t, (_, _, w, h), rgb in later
                         if violet(rgb) < 500 or ink(rgb, w, h) < 100]
                print(f"     ({len(later)} pictures until the check, blank at {blank} s)")
                for n, (_, (_, _, w, h), rgb) in enumerate(later[:3]):
                    save_picture(os.path.join(root, f"build/screenshots/updater/{theme}-{n}.png"),
                                 w, h, rgb)
                check(settle(lambda: shown_windows("Velmora by Tarnwick", env)),
                    f"{theme}: after the check the updater window hands over to the main window")
            except AssertionError as e:
                check.failures.append(str(e).splitlines()[0])
            finally:
                appearing.stop()
                stop(run)
    check.finish(out, "e2e updater")


if __name__ == "__main__":
    main()
