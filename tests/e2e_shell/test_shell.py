#!/usr/bin/env python3
"""End-to-end test of the real program under a virtual display, against the sandbox services.

Starts copies of the program with a temporary HOME and has a test script injected into its pages
that calls commands through the real bridge and listens to events:
- with a signed update published on the sandbox's feed, the updater page downloads and installs
  it and the program restarts into the installed one, having saved its store;
- without one, the updater page hands over to the main window; the bridge, the permissions, the
  events and the sign-in's loopback listener work (the sandbox's authorization page redirects a
  stand-in browser to it and the code is exchanged); a second launch hands over; SIGTERM ends the
  program cleanly (store saved, lock released);
- a page's request nested a million deep or larger than the shell takes, a value the store could
  not read back at the next start, and facility calls with arguments of the wrong types, are
  refused with clear errors, and the program goes on answering; a FIFO in place of the log file
  is moved aside;
- the web processes start with the program's allocator and media settings, while the browser it
  opens for the user gets the user's own environment and nothing open beyond 0-2.

    test_shell.py <path to the velmora executable>      (run under a virtual display)

The program's update feed is the sandbox's fixed address (127.0.0.1:8787): run it in a network
namespace of its own (scripts/suites/e2e-shell does) so that it meets no other sandbox.
"""
import json
import os
import queue
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import urllib.request

from program import end, spawn, web_processes

SANDBOX = "http://127.0.0.1:8787"
REDIRECT = "http://127.0.0.1:4000/callback"

# Facility calls with an argument of the wrong type, and what each answers. Each once ended the
# program (a throw out of the GTK callback) or went on with a silent default.
WRONGLY_TYPED = [
    ("plugin:tray|new", {"id": "e2e-tray", "tooltip": 5, "menu": []},
     "invalid argument `tooltip` for command `plugin:tray|new`: expected a text, got 5"),
    ("plugin:tray|new", {"id": "e2e-tray", "menu": [{"id": 7, "text": "Seven"}]},
     "invalid argument `menu` for command `plugin:tray|new`: expected a list of items {id, text} "
     'or {id, separator: true}, got [{"id":7,"text":"Seven"}]'),
    ("plugin:tray|new", {"id": "e2e-tray", "menu": "none"},
     "invalid argument `menu` for command `plugin:tray|new`: expected a list of items {id, text} "
     'or {id, separator: true}, got "none"'),
    ("plugin:notification|notify", {"title": "e2e", "body": {"text": "x"}},
     "invalid argument `body` for command `plugin:notification|notify`: expected a text, got "
     '{"text":"x"}'),
    ("plugin:oauth|start", {"ports": [4000], "response": 5},
     "invalid argument `response` for command `plugin:oauth|start`: expected a text, got 5"),
    ("plugin:oauth|start", {"ports": ["4000"], "response": ""},
     "invalid argument `ports` for command `plugin:oauth|start`: expected a list of unsigned "
     '16-bit integers, got ["4000"]'),
    ("plugin:window|show", {"label": 5},
     "invalid argument `label` for command `plugin:window|show`: expected a text, got 5"),
    ("plugin:window|set_fullscreen", {"label": "main", "value": "yes"},
     "invalid argument `value` for command `plugin:window|set_fullscreen`: expected true or false, "
     'got "yes"'),
    ("plugin:log|log", {"message": "e2e", "level": {}},
     "invalid argument `level` for command `plugin:log|log`: expected a level name or number, got "
     "{}"),
    ("plugin:log|log", {"message": "e2e", "location": 5},
     "invalid argument `location` for command `plugin:log|log`: expected a text, got 5"),
    ("plugin:webview|create_webview_window", {"label": "e2e", "url": "/", "width": "wide",
                                              "height": 10},
     "invalid window description: [json.exception.type_error.302] type must be number, but is "
     "string"),
    ("plugin:store|set", {"path": "store.json", "key": 5, "value": 1},
     "invalid argument `key` for command `plugin:store|set`: expected a text, got 5"),
    ("plugin:event|emit_to", {"target": 5, "event": "e2e"},
     "invalid argument `target` for command `plugin:event|emit_to`: expected a label, got 5"),
    ("plugin:store|get", [1], "invalid request: the arguments are not an object"),
    # Last: it once ended the program with code 0.
    ("plugin:process|exit", {"code": "now"},
     "invalid argument `code` for command `plugin:process|exit`: expected a signed 32-bit "
     'integer, got "now"'),
]

TEST_SCRIPT = r"""
(function () {
  const b = window.__velmora;
  if (!b) return;
  const say = (m) => b.invoke('plugin:log|log', {level: 'info', message: 'E2E ' + m, location: 'e2e'});
  const outcome = (p) => p.then((v) => 'ok ' + JSON.stringify(v), (e) => 'refused ' + e);
  document.addEventListener('securitypolicyviolation', (e) =>
    say('csp ' + b.label + ' refused ' + e.violatedDirective + ' ' + (e.blockedURI || '') + ' ' + (e.sample || '')));
  if (b.label === 'updater') {
    // Written before the update check answers; the restart must save it.
    b.invoke('plugin:store|set', {path: 'store.json', key: 'e2e-updater', value: 'saved'});
    b.listen('updater://download', (p) => say('updater download ' + p.event));
    return;
  }
  if (b.label !== 'main') return;
  b.listen('e2e-direct', (p) => say('event e2e-direct ' + JSON.stringify(p)));
  b.listen('e2e-broadcast', (p) => say('event e2e-broadcast ' + JSON.stringify(p)));
  const shown = new Promise((resolve) => {
    if (document.visibilityState === 'visible') resolve();
    else document.addEventListener('visibilitychange', () => document.visibilityState === 'visible' && resolve());
  });
  (async () => {
    await say('loaded ' + location.href);
    await say('store-set ' + await outcome(b.invoke('plugin:store|set', {path: 'store.json', key: 'e2e', value: 42})));
    await say('store-get ' + await outcome(b.invoke('plugin:store|get', {path: 'store.json', key: 'e2e'})));
    await say('core ' + await outcome(b.invoke('authenticate', {})));
    await say('unknown ' + await outcome(b.invoke('no_such_command', {})));
    await say('acl ' + await outcome(b.invoke('plugin:window|set_focus', {label: 'main'})));
    await say('version ' + await outcome(b.invoke('plugin:app|version', {})));
    await say('opener ' + await outcome(b.invoke('plugin:opener|open_url', {url: 'file:///etc/passwd'})));
    await b.emitTo('main', 'e2e-direct', {n: 1});
    await b.emit('e2e-broadcast', {n: 2});
    // A request as it reaches the shell, nested a million deep (an event to every window).
    const nested = '['.repeat(1000000) + ']'.repeat(1000000);
    const reply = JSON.parse(await window.webkit.messageHandlers.velmora.postMessage(
      '{"cmd":"plugin:event|emit","args":{"event":"e2e-deep","payload":' + nested + '}}'));
    await say('deep request ' + (reply.ok ? 'ok' : 'refused ' + reply.error));
    // A request larger than the shell takes: as it reaches the shell, and through invoke.
    const large = 'x'.repeat(17 * 1048576);
    const refused = JSON.parse(await window.webkit.messageHandlers.velmora.postMessage(
      '{"cmd":"plugin:store|set","args":{"path":"store.json","key":"e2e-large","value":"' + large + '"}}'));
    await say('large request ' + (refused.ok ? 'ok' : 'refused ' + refused.error));
    await say('large invoke ' + await outcome(b.invoke('plugin:store|set', {path: 'store.json', key: 'e2e-large', value: large})));
    // Two values the bridge takes that together make a store the next start could not read.
    const half = 'h'.repeat(9 * 1048576);
    await say('store half ' + await outcome(b.invoke('plugin:store|set', {path: 'store.json', key: 'e2e-half', value: half})));
    await say('store other half ' + await outcome(b.invoke('plugin:store|set', {path: 'store.json', key: 'e2e-other-half', value: half})));
    await say('store other half kept ' + await outcome(b.invoke('plugin:store|has', {path: 'store.json', key: 'e2e-other-half'})));
    await b.invoke('plugin:store|delete', {path: 'store.json', key: 'e2e-half'});
    for (const [i, [cmd, args]] of __WRONGLY_TYPED__.entries())
      await say('typed ' + i + ' ' + await outcome(b.invoke(cmd, args)));
    await say('still answering ' + await outcome(b.invoke('authenticate', {})));
    await say('requests done');

    await shown;
    // The updater window closes itself right after showing "main": a moment here, seconds on a
    // loaded machine (the test's own wait for this line bounds it).
    let windows = '';
    for (let i = 0; i < 600; i++) {
      windows = await outcome(b.invoke('plugin:window|get_all_windows', {}));
      if (windows === 'ok ["main"]') break;
      await new Promise((r) => setTimeout(r, 100));
    }
    await say('main shown, windows ' + windows);
    // Sign-in: the sandbox's authorization page sends the browser to the loopback listener.
    await new Promise((r) => setTimeout(r, 1000));  // the sign-in page's own clean-up comes first
    const redirect = new Promise((resolve) => b.listen('oauth://url', resolve));
    await say('oauth start ' + await outcome(b.invoke('plugin:oauth|start', {ports: [4000], response: '<title>Login Successful</title>'})));
    const query = new URLSearchParams({client_id: '9d2f6c1e-4b7a-4e0a-8c1d-3f5e7a9b2c4d', redirect_uri: '__REDIRECT__', response_type: 'code', state: 'e2e'});
    await say('browser ' + await outcome(b.invoke('plugin:opener|open_url', {url: '__SANDBOX__/account/oauth/authorize?' + query})));
    const url = new URL(await redirect);
    await say('oauth url ' + url.pathname + ' state=' + url.searchParams.get('state'));
    await say('exchange ' + await outcome(b.invoke('exchange_code_for_token', {code: url.searchParams.get('code')})));
    const user = await b.invoke('plugin:store|get', {path: 'store.json', key: 'user'});
    await say('signed in ' + (user.exists && typeof user.value === 'object'));
    await say('oauth cancel ' + await outcome(b.invoke('plugin:oauth|cancel', {port: 4000})));
    await say('sign-in done');
  })();
})();
""".replace("__SANDBOX__", SANDBOX).replace("__REDIRECT__", REDIRECT).replace(
    "__WRONGLY_TYPED__", json.dumps([[cmd, args] for cmd, args, _ in WRONGLY_TYPED]))

# Stands in for the user's browser: notes what it was started with (the environment it got, the
# descriptors open before it opens any itself), then follows the redirects of the address it is
# given.
FAKE_BROWSER = r"""#!/usr/bin/env python3
import os, sys, urllib.request
listed = [int(fd) for fd in os.listdir("/proc/self/fd")]
def is_open(fd):
    try:
        os.fstat(fd)  # the listing's own descriptor is closed again by now
        return True
    except OSError:
        return False
inherited = [fd for fd in sorted(listed) if is_open(fd)]
with open(sys.argv[0] + ".log", "a") as log:
    log.write(f"tunables {os.environ.get('GLIBC_TUNABLES')}\n")
    log.write(f"gst sink {os.environ.get('WEBKIT_GST_DISABLE_GL_SINK')}\n")
    log.write(f"descriptors {' '.join(map(str, inherited))}\n")
    try:
        with urllib.request.urlopen(sys.argv[1], timeout=30) as reply:
            log.write(f"{reply.status} {reply.url} {reply.read().decode(errors='replace')}\n")
    except Exception as e:
        log.write(f"failed {e}\n")
"""


# On the permission page after the user blocked the camera: reports where "Retry" is and what the
# camera step says.
CAMERA_SCRIPT = r"""
(function () {
  const b = window.__velmora;
  if (!b || b.label !== 'main') return;
  const say = (m) => b.invoke('plugin:log|log', {level: 'info', message: 'E2E ' + m, location: 'e2e'});
  // The link's place is reported once the window shows, and again whenever it moves: the page
  // of the main window starts while the window is still hidden behind the updater's.
  let status = '', place = '';
  setInterval(() => {
    const step = document.querySelector('[data-test="camera-status"]');
    if (!step) return;
    if (step.textContent !== status) say('camera status ' + (status = step.textContent));
    const retry = step.querySelector('a');
    if (!retry || document.visibilityState !== 'visible') return;
    const r = retry.getBoundingClientRect();
    const now = Math.round(r.x + r.width / 2) + ' ' + Math.round(r.y + r.height / 2);
    if (now !== place) say('retry at ' + (place = now));
  }, 200);
})();
"""


# What the program's children start with: at most two malloc arenas and fixed thresholds, so
# that a web process hands back the memory a left focus session freed.
LEAN_ALLOCATOR = ("glibc.malloc.arena_max=2:glibc.malloc.mmap_threshold=131072:"
                  "glibc.malloc.trim_threshold=1048576")


def started_with(pids, name):
    """The value of the variable `name` each of `pids` started with (None where it has none).
    A process that ended meanwhile, like the web process of a window just closed, is left out."""
    values = []
    for pid in pids:
        try:
            with open(f"/proc/{pid}/environ", "rb") as f:
                entries = f.read().split(b"\0")
        except (ProcessLookupError, FileNotFoundError):
            continue
        prefix = name.encode() + b"="
        values.append(next((e[len(prefix):].decode() for e in entries if e.startswith(prefix)),
                           None))
    return values


def shared_with_others(folder):
    """`folder` and everything below it that others than its owner may read or write."""
    paths = [folder] + [os.path.join(d, n) for d, ds, fs in os.walk(folder) for n in ds + fs]
    return [p for p in paths if not os.path.islink(p) and os.lstat(p).st_mode & 0o077]


def post_json(url, body, token):
    """Calls one of the sandbox's test controls, which need its token."""
    request = urllib.request.Request(url, data=json.dumps(body).encode(), method="POST",
                                     headers={"Content-Type": "application/json",
                                              "X-Sandbox-Token": token})
    with urllib.request.urlopen(request, timeout=30) as reply:
        return json.load(reply)


def start_sandbox(root):
    """The sandbox services on the feed's fixed port; the process and its test controls' token."""
    try:
        urllib.request.urlopen(SANDBOX + "/updates/latest.json", timeout=2)
        raise SystemExit("another sandbox answers on " + SANDBOX + ": run in a network namespace")
    except OSError:
        pass
    # A state of its own, never the user's.
    state = tempfile.TemporaryDirectory(prefix="velmora-sandbox-state-")
    sandbox = subprocess.Popen(["node", os.path.join(root, "tests/sandbox/server.mjs"), "8787"],
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                               env=dict(os.environ,
                                        SANDBOX_STATE_FILE=os.path.join(state.name, "state.json")))
    sandbox.state = state  # removed with the process object
    token_line = sandbox.stdout.readline()
    line = sandbox.stdout.readline()
    if not token_line.startswith("sandbox test token in ") or "listening" not in line:
        raise SystemExit("the sandbox did not start: " + token_line + line)
    with open(token_line[len("sandbox test token in "):].strip()) as f:
        token = f.read()
    threading.Thread(target=sandbox.stdout.read, daemon=True).start()
    return sandbox, token


class Installation:
    """A temporary HOME with a stand-in default browser, and a copy of the program in a folder of
    its own (the program reads its installation settings beside itself, and an update replaces
    that folder)."""

    def __init__(self, tmp, exe, name):
        base = os.path.join(tmp, name)
        self.home = os.path.join(base, "home")
        self.runtime = os.path.join(base, "run")
        self.bindir = os.path.join(base, "bin")
        for d in (self.home, self.runtime, self.bindir):
            os.makedirs(d, mode=0o700)
        self.exe = os.path.join(self.bindir, "velmora")
        shutil.copy(exe, self.exe)
        self.browser = os.path.join(base, "browser")
        with open(self.browser, "w") as f:
            f.write(FAKE_BROWSER)
        os.chmod(self.browser, 0o755)
        apps = os.path.join(self.home, ".local/share/applications")
        os.makedirs(apps)
        with open(os.path.join(apps, "e2e-browser.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Browser\n"
                    f"Exec={self.browser} %u\nMimeType=x-scheme-handler/http;\n")
        os.makedirs(os.path.join(self.home, ".config"))
        with open(os.path.join(self.home, ".config/mimeapps.list"), "w") as f:
            f.write("[Default Applications]\nx-scheme-handler/http=e2e-browser.desktop\n")
        script = os.path.join(base, "e2e.js")
        with open(script, "w") as f:
            f.write(TEST_SCRIPT)
        self.env = dict(os.environ, HOME=self.home, XDG_RUNTIME_DIR=self.runtime,
                        MESA_SHADER_CACHE_DISABLE="true",
                        XDG_CONFIG_HOME=os.path.join(self.home, ".config"),
                        XDG_DATA_HOME=os.path.join(self.home, ".local/share"),
                        XDG_CACHE_HOME=os.path.join(self.home, ".cache"),
                        VELMORA_TEST_SCRIPT=script, NO_AT_BRIDGE="1")
        self.env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        self.store = os.path.join(self.home, ".local/share/com.velmora.app/store.json")


def main():
    exe = os.path.abspath(sys.argv[1])
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    failures = []

    def check(condition, what):
        print(("ok   " if condition else "FAIL ") + what)
        if not condition:
            failures.append(what)

    sandbox, token = start_sandbox(root)
    # WebKit's helper processes may still be finishing when the program has exited.
    with tempfile.TemporaryDirectory(prefix="velmora-e2e-", ignore_cleanup_errors=True) as tmp:
        try:
            # An update on the feed: installed, then the program starts again as the new one.
            published = post_json(SANDBOX + "/__test/update", {"version": "1.4.0"}, token)
            check(bool(published.get("update", {}).get("signature")), "the sandbox signs an update")
            updating = Installation(tmp, exe, "update")
            _, program = spawn([updating.exe], updating.env)
            try:
                program.wait_for("Velmora 1.4.0", limit=90)
                code = program.proc.wait(timeout=30)
                out = "".join(program.lines)
                check(code == 0, f"the installed program ran and ended (got {code})")
                check("E2E updater download Started" in out and
                      "E2E updater download Finished" in out,
                      "the updater page receives the download's progress")
                check("Installed update 1.4.0" in out, "the update is installed")
                # Files only: the old program's certificate check at start makes the empty folder
                # resources/certificates beside it when missing, and on a busy machine that check
                # can come after the install.
                content = sorted(os.path.relpath(os.path.join(d, n), updating.bindir)
                                 for d, _, files in os.walk(updating.bindir) for n in files)
                check(content == ["velmora"],
                      f"the installation folder holds the package's content {content}")
                with open(updating.store) as f:
                    check(json.load(f).get("e2e-updater") == "saved",
                          "the store is saved before the restart")
            finally:
                end(program.proc)
            post_json(SANDBOX + "/__test/update", {}, token)

            # Without a runtime folder of the session, the instance lock lives in a folder of
            # this user's own: a folder of its old name that another account made in the shared
            # temporary folder neither holds it nor turns it off, so a later launch still hands
            # over.
            fallback = Installation(tmp, exe, "fallback")
            with open(fallback.env["VELMORA_TEST_SCRIPT"], "w") as f:
                f.write("")
            shared_tmp = os.path.join(tmp, "fallback", "tmp")
            squatted = os.path.join(shared_tmp, f"velmora-{os.getuid()}")
            os.makedirs(squatted)
            os.chmod(shared_tmp, 0o1777)
            os.chmod(squatted, 0o777)
            if os.getuid() == 0:
                os.chown(squatted, 65534, 65534)
            env = dict(fallback.env, TMPDIR=shared_tmp)
            env.pop("XDG_RUNTIME_DIR")
            _, running = spawn([fallback.exe], env)
            try:
                running.wait_for("Encourage start interval set to 120 minutes")
                try:
                    later = subprocess.run([fallback.exe, "--later"], env=env, cwd=tmp,
                                           capture_output=True, text=True, timeout=60)
                    check(later.returncode == 0,
                          f"a later launch beside a squatted {squatted} exits 0 "
                          f"(got {later.returncode})")
                except subprocess.TimeoutExpired:
                    check(False, f"a later launch beside a squatted {squatted} hands over")
                running.wait_for("A later launch handed over 2 arguments", limit=30)
                check("Single instance check failed" not in running.text(),
                      "the first launch holds the instance lock")
                check(os.listdir(squatted) == [], "nothing of the program is in the squatted folder")
                check(os.path.exists(os.path.join(fallback.home, ".cache/velmora-runtime",
                                                  "com.velmora.app", "velmora.sock")),
                      "the instance socket is in the user's own cache folder")
            finally:
                end(running.proc)

            # After "Block" the browser view refuses the camera without asking; the user's click
            # on "Retry" must bring the shell's question back.
            camera = Installation(tmp, exe, "camera")
            with open(camera.env["VELMORA_TEST_SCRIPT"], "w") as f:
                f.write(CAMERA_SCRIPT)
            data = os.path.dirname(camera.store)
            os.makedirs(data)
            with open(os.path.join(data, "camera-permissions.json"), "w") as f:
                json.dump({"app://localhost": False}, f)
            _, blocked = spawn([camera.exe], dict(camera.env, VELMORA_MOCK_CAMERA="1"))
            try:
                blocked.wait_for("E2E retry at ")
                blocked.wait_for("E2E camera status Blocked by the user.")
                asked = "Asking the user whether app://localhost may use the camera"
                # On a busy machine the click can come while the updater's window still lies
                # over the main one, or before the page has its final layout: it is tried again,
                # at the link's latest place, in the latest window of that title.
                for _ in range(4):
                    where = [l for l in blocked.lines if "E2E retry at " in l][-1]
                    x, y = where.split("E2E retry at ")[1].split()[:2]
                    window = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible",
                                             "--name", "^Velmora by Tarnwick$"],
                                            capture_output=True, text=True,
                                            timeout=30).stdout.split()[-1]
                    subprocess.run(["xdotool", "mousemove", "--window", window, x, y, "click",
                                    "1"], check=True, timeout=30)
                    try:
                        blocked.wait_for(asked, limit=15)
                        break
                    except AssertionError:
                        if blocked.proc.poll() is not None:
                            raise
                blocked.wait_for(asked, limit=1)
                check(True, "Retry asks the user for the camera again")
            finally:
                end(blocked.proc)
            # The reset above rewrote the camera decisions.
            shared = shared_with_others(data)
            check(not shared, f"the camera run's data folder is the user's alone {shared}")

            # No update: the updater window hands over to the main window. The store found at
            # start is not a settings store: it is kept aside, and the log file says so.
            inst = Installation(tmp, exe, "main")
            os.makedirs(os.path.dirname(inst.store), mode=0o755)
            with open(inst.store, "w") as f:
                f.write("{not a store")
            # A FIFO where the log file belongs would hold the start for ever: it is moved aside.
            log = os.path.join(os.path.dirname(inst.store), "logs", "logs.log")
            os.makedirs(os.path.dirname(log), mode=0o700)
            os.mkfifo(log, 0o600)
            # A tunable of the user's own (the allocator's default, so it changes nothing).
            own_tunables = "glibc.malloc.tcache_count=7"
            env = dict(inst.env, GLIBC_TUNABLES=own_tunables)
            env.pop("WEBKIT_GST_DISABLE_GL_SINK", None)
            _, first = spawn([inst.exe], env)
            try:
                first.wait_for("E2E loaded app://localhost/")
                first.wait_for("E2E requests done")
                out = "".join(first.lines)
                check(f"velmora: {log} is not a regular file: kept as {log}.corrupt-" in out,
                      "a FIFO in place of the log file is moved aside")
                check("E2E store-set ok null" in out, "store set through the bridge")
                check('E2E store-get ok {"exists":true,"value":42}' in out,
                      "store get through the bridge")
                check('E2E core ok "Hello auth2"' in out, "a core command through the dispatcher")
                check("E2E unknown refused Command no_such_command not found" in out,
                      "unknown command")
                check("E2E acl refused Command plugin:window|set_focus not allowed by ACL" in out,
                      "permission refusal")
                check('E2E version ok "1.3.8"' in out, "application version")
                check("E2E opener refused Not allowed to open file:///etc/passwd" in out,
                      "opener refuses local files")
                first.wait_for('E2E event e2e-direct {"n":1}')
                first.wait_for('E2E event e2e-broadcast {"n":2}')
                check(True, "events reach the page")
                check("E2E deep request refused invalid request: the JSON is nested deeper than "
                      "128 levels" in out, "a request nested a million deep is refused")
                for way in ("request", "invoke"):
                    check(f"E2E large {way} refused invalid request: larger than 16 MiB\n" in out,
                          f"a request larger than the shell takes is refused ({way})")
                check("E2E store half ok null\n" in out and
                      "E2E store other half refused cannot store e2e-other-half: the store would "
                      "be larger than 16 MiB\n" in out and
                      "E2E store other half kept ok false\n" in out,
                      "a value the next start could not read back is refused and not kept")
                for i, (cmd, args, refusal) in enumerate(WRONGLY_TYPED):
                    check(f"E2E typed {i} refused {refusal}\n" in out,
                          f"{cmd} with {json.dumps(args)} is refused")
                check('E2E still answering ok "Hello auth2"' in out,
                      "the program still answers after them")
                first.wait_for('E2E main shown, windows ok ["main"]', limit=30)
                check(True, "the updater window hands over to the main window")
                # glibc ends the text it read at its first ":" where /proc shows it.
                webs = web_processes(first.proc.pid)
                tunables = started_with(webs, "GLIBC_TUNABLES")
                check(tunables and all(t == LEAN_ALLOCATOR.split(":")[0] for t in tunables),
                      f"the web processes start with the lean allocator {tunables}")
                sinks = started_with(webs, "WEBKIT_GST_DISABLE_GL_SINK")
                check(sinks and all(s == "1" for s in sinks),
                      f"the web processes take camera frames in main memory {sinks}")

                first.wait_for("E2E sign-in done", limit=60)
                check("E2E csp" not in "".join(first.lines) + "".join(program.lines),
                      "the pages break no rule of the content security policy")
                out = "".join(first.lines)
                check("E2E oauth start ok 4000" in out, "the loopback listener starts on 4000")
                check("E2E browser ok null" in out, "the authorization page opens in the browser")
                check("E2E oauth url /callback state=e2e" in out,
                      "the browser's redirect reaches the page that started the listener")
                check("E2E exchange ok null" in out, "the code is exchanged")
                check("E2E signed in true" in out, "the user is stored")
                check("E2E oauth cancel ok null" in out, "the listener is cancelled")
                with open(inst.browser + ".log") as f:
                    browser_log = f.read()
                check("200 http://127.0.0.1:4000/callback?code=" in browser_log,
                      "the browser gets the listener's page")
                # The program's settings for its web processes are not the browser's.
                check(f"tunables {own_tunables}\n" in browser_log,
                      "the browser gets the user's own allocator tunables")
                check("gst sink None\n" in browser_log,
                      "the browser gets no media setting of the program's")
                inherited = re.search(r"descriptors ([\d ]*)\n", browser_log)
                check(inherited and set(inherited.group(1).split()) <= {"0", "1", "2"},
                      f"the browser holds nothing open beyond 0-2 "
                      f"({inherited and inherited.group(1)})")

                # A second launch hands over and ends with 0, leaving the first running.
                second = subprocess.run([inst.exe, "--from-second", "velmora://slack?key=abc123"],
                                        env=inst.env, cwd=tmp, capture_output=True, text=True,
                                        timeout=60)
                check(second.returncode == 0, f"second launch exits 0 (got {second.returncode})")
                first.wait_for("A later launch handed over 3 arguments", limit=30)
                check(first.proc.poll() is None, "the first instance keeps running")

                first.proc.send_signal(signal.SIGTERM)
                code = first.proc.wait(timeout=30)
                check(code == 0, f"SIGTERM ends the program cleanly (got {code})")
                with open(inst.store) as f:
                    check(json.load(f).get("e2e") == 42, "the store is saved at exit")
                sock = os.path.join(inst.runtime, "com.velmora.app", "velmora.sock")
                check(not os.path.exists(sock), "the instance socket is gone")
                check(os.path.isfile(log) and
                      "Encourage start interval set to 120 minutes" in open(log).read(),
                      "the log file is written")
                check(f"{inst.store} is not a valid settings store; kept as {inst.store}.corrupt-"
                      in open(log).read(), "the store's corruption record is in the log file")
                shared = shared_with_others(os.path.dirname(inst.store))
                check(not shared, f"the data folder and all below it are the user's alone {shared}")
                entry = os.path.join(inst.home, ".local/share/applications/velmora.desktop")
                check(os.path.exists(entry) and "x-scheme-handler/velmora" in open(entry).read(),
                      "the velmora: links are registered")
            finally:
                end(first.proc)
        finally:
            sandbox.kill()
    if failures:
        print(f"{len(failures)} check(s) failed")
        sys.exit(1)
    print("e2e shell: all checks passed")


if __name__ == "__main__":
    main()
