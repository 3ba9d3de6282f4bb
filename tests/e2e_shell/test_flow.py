#!/usr/bin/env python3
"""A newcomer's first run, end to end: `scripts/run` under a virtual display with a fresh HOME.

The real pages are driven the way a user would: a test script injected into the main window
clicks their buttons ("Install" on the permission page, "Continue with Corvanti" on the sign-in
page, the dialogs' own buttons) and reports what the pages show; the tray icon sits in an X11
system tray (trayer) and its menu is opened and chosen from with xdotool. Checks that
- the updater window hands over to the main window (no update on the sandbox's feed);
- the permission page takes the camera (WebKit's test-pattern camera where the machine has
  none) and installs the root certificate into the NSS database;
- sign-in completes against the sandbox with no desktop browser (tests/sandbox/browser);
- the offer to invite friends shows a few seconds after sign-in (declined with Escape);
- the dashboard opens inside the program's own title bar: its close button hides the main window
  and the tray's "Show App" brings it back; its minimise and maximise buttons work (a window
  manager runs, as on a desktop), and a restored window is of fixed size again;
- the tray menu opens the About, updates and Clear Cache dialogs;
- a double click on the tray icon shows the hidden main window (which made the tray) and gives
  it the focus;
- the tray's "Exit" takes the icon away while the program is still ending, and the program ends
  with 0;
- a missing status notifier host is logged, not fatal; started again under one (a watcher of the
  test's own on a session bus of its own), the host's activation of the item shows the hidden
  main window and gives it the focus; so too when AppIndicator hears of the host before it has
  its connection to the bus, and so never registers its item itself.

    test_flow.py <repository root>      (run under a virtual display, in a network namespace of its own)
"""
import ctypes
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

from program import Output, fresh_env, geometry, grab, settle, start, stop

# Clicks each button once, when it shows; reports each text once, when it shows.
DRIVER = r"""
(function () {
  const b = window.__velmora;
  if (!b || b.label !== 'main') return;
  const say = (m) => b.invoke('plugin:log|log', {level: 'info', message: 'E2E ' + m, location: 'e2e'});
  const done = new Set();
  const once = (key, fn) => { if (!done.has(key)) { done.add(key); fn(); } };
  const button = (text) => [...document.querySelectorAll('button')].find(
    (e) => e.textContent.trim() === text && !e.disabled && e.offsetParent !== null);
  const click = (text) => { const e = button(text); if (e) once('click ' + text, () => { say('click ' + text); e.click(); }); };
  const seen = (text) => document.body && document.body.innerText.includes(text);
  // The blank cover lies over the window while the title bar changes its size, often for less
  // than one poll below: every change of the page is looked at.
  let covered = false;
  new MutationObserver(() => {
    const cover = !!document.querySelector('.resize-cover');
    if (cover !== covered) { covered = cover; say(cover ? 'cover shown' : 'cover gone'); }
  }).observe(document, {childList: true, subtree: true});
  // The window's maximised state as the program knows it, which the title bar's next press reads:
  // the window manager can report the new size before the new state.
  let maximised = null;
  setInterval(() => {
    if (done.has('offer gone'))
      b.invoke('plugin:window|is_maximized', {label: 'main'}).then((m) => {
        if (m !== maximised) { maximised = m; say('maximised ' + m); }
      }, () => {});
    for (const text of ['Permission Granted', 'Installed', 'Welcome To Velmora', 'Start / Join Session'])
      if (seen(text)) once(text, () => say('shows ' + text));
    if (location.pathname === '/permission' && seen('Permission Granted')) click('Install');
    if (seen('Welcome To Velmora')) click('Continue with Corvanti');
    // A newcomer is offered to invite friends a few seconds after signing in; the offer is
    // declined with Escape before the window's buttons are tried, since it lies over them.
    const offer = [...document.querySelectorAll('[role=dialog]')].some(
      (d) => /^invite friends to join you$/i.test(document.getElementById(d.getAttribute('aria-labelledby'))?.textContent?.trim() || ''));
    if (offer) once('offer', () => {
      say('dialog Invite friends');
      setTimeout(() => window.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape'})), 300);
    });
    else if (done.has('offer')) once('offer gone', () => say('Invite friends closed'));
    for (const [title, close] of [['About Velmora', 'Close'], ["You're up to date!", 'Close'],
                                  ['Clear Application Cache', 'Cancel']]) {
      if (!seen(title)) { done.delete('click ' + close); continue; }
      once('dialog ' + title, () => say('dialog ' + title));
      setTimeout(() => click(close), 300);
    }
  }, 200);
})();
"""


def xdotool(*args):
    subprocess.run(["xdotool", *args], check=True, timeout=10)


def visible_windows():
    """The ids of every mapped X window."""
    return set(subprocess.run(["xdotool", "search", "--onlyvisible", "--class", ""],
                              capture_output=True, text=True).stdout.split())


def is_menu(window):
    """Whether a window is a popped-up menu (and not, say, the icon's tooltip)."""
    kind = subprocess.run(["xprop", "-id", window, "_NET_WM_WINDOW_TYPE"], capture_output=True,
                          text=True).stdout
    return "_NET_WM_WINDOW_TYPE_POPUP_MENU" in kind or "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU" in kind


def display_size():
    """The width and height of the display."""
    width, height = subprocess.run(["xdotool", "getdisplaygeometry"], capture_output=True,
                                   text=True, check=True).stdout.split()
    return int(width), int(height)


def screen_report(root, name):
    """What the screen held when a window step failed: each mapped window with a name (its
    geometry and window-manager state), where the pointer is, and a picture of the screen kept
    under build/screenshots/flow/."""
    lines = ["the screen:"]
    for window in sorted(visible_windows()):
        props = subprocess.run(["xprop", "-id", window, "WM_NAME", "_NET_WM_STATE",
                                "_NET_WM_WINDOW_TYPE"], capture_output=True, text=True).stdout
        if "WM_NAME(" not in props:
            continue
        values = dict(line.split(" = ", 1) for line in props.splitlines() if " = " in line)
        state = " ".join(v.strip() for k, v in values.items() if not k.startswith("WM_NAME"))
        title = values.get("WM_NAME(STRING)") or values.get("WM_NAME(UTF8_STRING)", "")
        lines.append(f"       {window} {title} at {geometry(window)} {state}")
    lines.append("       pointer: " + subprocess.run(["xdotool", "getmouselocation"],
                                                    capture_output=True, text=True).stdout.strip())
    grab(os.path.join(root, "build/screenshots/flow", name + ".png"), 0, 0, *display_size())
    lines.append(f"       picture: build/screenshots/flow/{name}.png")
    return "\n".join(lines)


def choose_from_tray(position, why):
    """Opens the tray menu (the icon sits at the right end of trayer) and activates the item at
    `position` (1 = the first item; separators are skipped by the keyboard). The keys are typed
    only once the menu's window is mapped: on a busy machine it can take seconds, and keys typed
    before would go to the main window. A click the tray did not answer is tried again; when
    none is answered, `why()` says what the screen and the program were doing."""
    width, height = display_size()
    for _ in range(3):
        before = visible_windows()
        xdotool("mousemove", str(width - 17), str(height - 20), "click", "1")
        if settle(lambda: any(is_menu(w) for w in visible_windows() - before)):
            time.sleep(0.3)  # the menu takes the keyboard as it maps
            xdotool("key", *(["Down"] * position), "Return")
            return
    raise AssertionError("the tray menu never opened; " + why())


def tray_icon():
    """The X window of the program's tray icon in the system tray, or None."""
    ids = subprocess.run(["xdotool", "search", "--classname", "^main-tray$"], capture_output=True,
                         text=True).stdout.split()
    return ids[0] if ids else None


class WindowEnds:
    """Records, in the order the X server reports them, the unmapping and destruction of some
    windows: one program's requests reach the server in the order it made them."""

    UNMAP, DESTROY = 18, 17

    def __init__(self, windows):
        self.x = ctypes.CDLL("libX11.so.6")
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
        self.x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.x.XPending.argtypes = [ctypes.c_void_p]
        self.x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
        self.x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.display = self.x.XOpenDisplay(None)
        for window in windows:
            self.x.XSelectInput(self.display, int(window), 1 << 17)  # StructureNotifyMask
        self.x.XSync(self.display, 0)
        self.seen = []

    def ends(self):
        """The windows unmapped or destroyed so far, each once, in order."""
        event = (ctypes.c_long * 24)()
        while self.x.XPending(self.display):
            self.x.XNextEvent(self.display, event)
            # An unmap or destroy event: its type first, the window it is about sixth.
            if ctypes.c_int.from_buffer(event).value in (self.UNMAP, self.DESTROY):
                window = str(event[5])
                if window not in self.seen:
                    self.seen.append(window)
        return self.seen

    def close(self):
        self.x.XCloseDisplay(self.display)


MAIN_TITLE = "Velmora by Tarnwick"


def main_window(visible=True):
    """The X window id of the main window, or None (only mapped windows count as visible)."""
    args = ["xdotool", "search", *(["--onlyvisible"] if visible else []), "--name", MAIN_TITLE]
    ids = subprocess.run(args, capture_output=True, text=True).stdout.split()
    return ids[-1] if ids else None


def fixed_size(window):
    """The size a window's hints fix it at (their minimum and maximum size, when they are the
    same), or None for a window that may be resized."""
    hints = subprocess.run(["xprop", "-id", window, "WM_NORMAL_HINTS"], capture_output=True,
                           text=True).stdout
    sizes = {kind: (int(w), int(h)) for kind, w, h in
             re.findall(r"program specified (minimum|maximum) size: (\d+) by (\d+)", hints)}
    return sizes.get("minimum") if sizes.get("minimum") == sizes.get("maximum") else None


def click_title_bar(window, from_right):
    """Clicks the title bar's window button that sits `from_right` buttons from the right edge
    (1 = close, 2 = maximise, 3 = minimise; each is 42 pixels wide, the bar 35 high)."""
    x, y, width, _ = geometry(window)
    xdotool("mousemove", str(x + width - 42 * from_right + 21), str(y + 17), "click", "1")


def brought_back(check, what, activate, why):
    """Hides the main window with its title bar's close button, then activates the tray icon by
    `activate()`: the main window, which made the tray, must come back and have the focus."""
    # A window just shown may not have its page's title bar yet: the click is tried again.
    hidden = False
    for _ in range(3):
        click_title_bar(main_window(), 1)
        hidden = settle(lambda: main_window() is None)
        if hidden:
            break
    check(hidden, "the main window is hidden", why("close-before-activation-failed"))
    activate()
    check(settle(lambda: main_window() is not None), f"{what} shows it", why("activation-failed"))
    active = lambda: subprocess.run(["xdotool", "getactivewindow"], capture_output=True,
                                    text=True).stdout.strip()
    check(settle(lambda: active() == main_window()), f"{what} gives it the focus",
          lambda: f"active window {active()}, main window {main_window()}")


def bus_report(env):
    """What is on the session bus of `env`: each connection with its process, and the objects
    each exports, for a test that waited in vain for the tray item to register."""
    def gdbus(*args):
        run = subprocess.run(["gdbus", *args], env=env, capture_output=True, text=True, timeout=30)
        return (run.stdout + run.stderr).strip()
    names = re.findall(r"'([^']+)'", gdbus("call", "--session", "--dest", "org.freedesktop.DBus",
                                            "--object-path", "/org/freedesktop/DBus", "--method",
                                            "org.freedesktop.DBus.ListNames"))
    report = ["\n(the session bus:)"]
    for name in names:
        pid = gdbus("call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                    "/org/freedesktop/DBus", "--method",
                    "org.freedesktop.DBus.GetConnectionUnixProcessID", name)
        report.append(f"{name} {pid}")
        if name.startswith(":"):
            tree = gdbus("introspect", "--session", "--dest", name, "--object-path", "/",
                         "--recurse", "--only-properties")
            report.extend("    " + line for line in tree.splitlines() if "node " in line)
    return "\n".join(report) + "\n"


def activated_by_a_host(root, env, check, why, late_bus=False):
    """Starts the program again (signed in now) under a StatusNotifier host of the test's own,
    hides the main window and activates the tray item as a host does on a click. With `late_bus`,
    AppIndicator's own connection to the session bus comes after word of the host's watcher, as
    it may on a busy machine (tests/support/late_indicator_bus.cpp)."""
    bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                           stdout=subprocess.PIPE, text=True)
    address = bus.stdout.readline().strip()
    watcher, items = None, None
    run = None
    try:
        on_bus = dict(env, DBUS_SESSION_BUS_ADDRESS=address)
        watcher = subprocess.Popen([os.path.join(root, "build/tests/cpp/shell/fake_status_watcher")],
                                   env=on_bus, stdout=subprocess.PIPE, text=True)
        items = Output(watcher)
        items.wait_for("watching", limit=30)
        late = os.path.join(root, "build/tests/cpp/shell/late_indicator_bus.so")
        run, out = start(root, dict(on_bus, LD_PRELOAD=late) if late_bus else on_bus)
        try:
            registered = items.wait_for("item ", limit=90)
        except AssertionError as e:
            raise AssertionError(f"{e}\n(the program's output:)\n{out.text()}{out.state()}"
                                 f"{bus_report(on_bus)}") from None
        _, name, path = registered.split()
        if late_bus:
            check(settle(lambda: "was not registered with the status notifier host; registering it"
                         in out.text(), 30),
                  "an item AppIndicator left unregistered is registered by the program")
        check(settle(lambda: main_window() is not None, 60), "started again, the main window shows",
              why("restart-failed"))
        check("No status notifier host" not in out.text(),
              "under a StatusNotifier host the icon is published to it")

        def activate():
            activation = subprocess.run(
                ["gdbus", "call", "--session", "--dest", name, "--object-path", path, "--method",
                 "org.kde.StatusNotifierItem.Activate", "0", "0"], env=on_bus,
                capture_output=True, text=True, timeout=30)
            check(activation.returncode == 0,
                  f"the item answers its activation {activation.stderr}")

        brought_back(check, "the host's activation", activate, why)
    finally:
        if run:
            stop(run)
        for process in (watcher, bus):
            if process:
                process.kill()
                process.wait()


def main():
    root = os.path.abspath(sys.argv[1])
    failures = []

    def check(condition, what, detail=None):
        print(("ok   " if condition else "FAIL ") + what)
        if not condition:
            failures.append(what)
            if detail:
                print("     " + detail())

    wm = subprocess.Popen(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    tray = subprocess.Popen(["trayer", "--edge", "bottom", "--align", "right", "--widthtype",
                             "pixel", "--width", "120", "--height", "40"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with tempfile.TemporaryDirectory(prefix="velmora-flow-", ignore_cleanup_errors=True) as tmp:
        env = fresh_env(tmp, DRIVER)
        run, out = start(root, env)
        try:
            out.wait_for("E2E shows Permission Granted")
            check(True, "the permission page gets the camera")
            out.wait_for("E2E shows Installed", limit=30)
            nssdb = "sql:" + os.path.join(env["HOME"], ".pki/nssdb")
            listed = subprocess.run(["certutil", "-L", "-d", nssdb], capture_output=True,
                                    text=True).stdout if shutil.which("certutil") else ""
            check(not shutil.which("certutil") or "C,," in listed,
                  "the root certificate is trusted in the NSS database")
            out.wait_for("E2E click Continue with Corvanti", limit=30)
            out.wait_for("E2E shows Start / Join Session", limit=30)
            check("sandbox browser: 200 http://127.0.0.1:4000/callback?code=" in out.text(),
                  "the stand-in browser follows the sandbox's authorization to the listener")
            check(True, "signed in: the dashboard opens")
            out.wait_for("E2E Invite friends closed", limit=30)
            check(True, "the offer to invite friends shows after sign-in and closes with Escape")
            check("No status notifier host" in out.text(),
                  "the missing status notifier host is logged")
            window = main_window()
            check(window is not None, "the main window is shown")
            screen_width = display_size()[0]
            size = geometry(window)[2:]
            width = size[0]
            check(fixed_size(window) == size, "the main window has a fixed size",
                  lambda: f"hints fix it at {fixed_size(window)}, its size is {size}")
            def resized(times):
                # The page has finished the change (its cover is gone again) `times` times.
                return settle(lambda: out.text().count("E2E cover gone") >= times)

            def sizes():
                return (f"window {geometry(window)}, first width {width}, screen width {screen_width}, "
                        f"page changes ended {out.text().count('E2E cover gone')}, "
                        f"maximised as reported {re.findall(r'E2E maximised (true|false)', out.text())}")

            click_title_bar(window, 2)
            check(settle(lambda: geometry(window)[2] >= screen_width - 2) and resized(1)
                  and settle(lambda: "E2E maximised true" in out.text()),
                  "the title bar's maximise button fills the screen", sizes)
            click_title_bar(window, 2)
            check(settle(lambda: geometry(window)[2] == width) and resized(2),
                  "a second press restores the window's size", sizes)
            # Fixed at any other size (the screen's, while the window manager still restores it),
            # the window would keep that size and cover the screen.
            check(settle(lambda: fixed_size(window) == size == geometry(window)[2:]),
                  "the restored window is fixed at its size again",
                  lambda: f"hints fix it at {fixed_size(window)}; {sizes()}")
            def why(name):
                return lambda: screen_report(root, name) + out.state()

            click_title_bar(window, 3)
            check(settle(lambda: main_window() is None), "the title bar's minimise button minimises",
                  why("minimise-failed"))
            choose_from_tray(1, why("tray-failed"))
            check(settle(lambda: main_window() is not None), "the tray's Show App brings it back",
                  why("show-failed"))
            click_title_bar(main_window(), 1)
            check(settle(lambda: main_window() is None and main_window(visible=False) is not None),
                  "the title bar's close button hides the main window", why("close-failed"))
            check(run.poll() is None, "the program keeps running with the main window hidden")
            choose_from_tray(1, why("tray-failed"))
            check(settle(lambda: main_window() is not None), "the tray's Show App shows it again",
                  why("show-again-failed"))
            for position, title in [(2, "About Velmora"), (3, "You're up to date!"),
                                    (4, "Clear Application Cache")]:
                choose_from_tray(position, why("tray-failed"))
                out.wait_for("E2E dialog " + title, limit=30)
                check(True, f"the tray menu opens the dialog showing {title!r}")
                time.sleep(1)  # the driver closes it
            check("Failed to initialize system tray" not in out.text(), "the tray was created")

            # A double click on the icon brings back the window that made the tray, focused.
            width, height = display_size()
            brought_back(check, "a double click on the icon",
                         lambda: xdotool("mousemove", str(width - 17), str(height - 20), "click",
                                         "--repeat", "2", "--delay", "80", "1"), why)
            time.sleep(1)  # more than the time a second click is waited for
            check(not any(is_menu(w) for w in visible_windows()),
                  "a double click opens no menu")

            # "Exit": the icon goes first, before the program takes down its windows.
            icon, window = tray_icon(), main_window()
            check(icon is not None and window is not None, "the icon and the main window are there")
            ends = WindowEnds([icon, window])
            choose_from_tray(6, why("exit-failed"))
            check(run.wait(timeout=60) == 0, "Exit ends the program with 0")
            # The display server reports the ends of a program's windows as it gets round to them.
            settle(lambda: len(ends.ends()) == 2, 30)
            check(ends.ends() == [icon, window],
                  f"Exit takes the icon away before the windows (in order: {ends.ends()})")
            ends.close()
            # What the program left on the display goes before the next start: the session bus
            # started for it, and with it the accessibility bus the display names to the next.
            stop(run)
            activated_by_a_host(root, env, check, why)
            activated_by_a_host(root, env, check, why, late_bus=True)
        finally:
            stop(run)
            tray.kill()
            wm.kill()
    if failures:
        print(f"{len(failures)} check(s) failed")
        sys.exit(1)
    print("e2e flow: all checks passed")


if __name__ == "__main__":
    main()
