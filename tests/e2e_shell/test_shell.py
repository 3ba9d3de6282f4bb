#!/usr/bin/env python3
"""End-to-end test of the real program under a virtual display.

Starts a copy of the program with a temporary HOME, has a test script injected into its pages
that calls commands through the real bridge and listens to events, then checks the hand-over of
a second launch and a clean exit on SIGTERM (store saved, lock released).

    test_shell.py <path to the velmora executable>      (run under xvfb-run)
"""
import http.server
import json
import os
import queue
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

TEST_SCRIPT = r"""
(function () {
  const b = window.__velmora;
  if (!b || b.label !== 'main') return;
  const say = (m) => b.invoke('plugin:log|log', {level: 'info', message: 'E2E ' + m, location: 'e2e'});
  const outcome = (p) => p.then((v) => 'ok ' + JSON.stringify(v), (e) => 'refused ' + e);
  b.listen('e2e-direct', (p) => say('event e2e-direct ' + JSON.stringify(p)));
  b.listen('e2e-broadcast', (p) => say('event e2e-broadcast ' + JSON.stringify(p)));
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
    await say('requests done');
  })();
})();
"""


class Recorder(http.server.BaseHTTPRequestHandler):
    seen = queue.Queue()

    def do_GET(self):
        Recorder.seen.put(self.path)
        body = b'{"message":"sandbox"}'
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    do_POST = do_GET

    def log_message(self, *args):
        pass


class Program:
    def __init__(self, argv, env):
        self.proc = subprocess.Popen(argv, env=env, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, text=True)
        self.all = []
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            self.all.append(line)

    def wait_for(self, text, limit=60):
        """Waits until some line of the output so far holds `text`."""
        deadline = time.time() + limit
        while time.time() < deadline:
            for line in list(self.all):
                if text in line:
                    return line
            if self.proc.poll() is not None:
                break
            time.sleep(0.1)
        raise AssertionError(f"never saw {text!r}; output:\n" + "".join(self.all))


def main():
    exe = os.path.abspath(sys.argv[1])
    failures = []

    def check(condition, what):
        print(("ok   " if condition else "FAIL ") + what)
        if not condition:
            failures.append(what)

    # WebKit's helper processes may still be finishing when the program has exited.
    with tempfile.TemporaryDirectory(prefix="velmora-e2e-", ignore_cleanup_errors=True) as tmp:
        home = os.path.join(tmp, "home")
        runtime = os.path.join(tmp, "run")
        bindir = os.path.join(tmp, "bin")
        for d in (home, runtime, bindir):
            os.makedirs(d, mode=0o700)
        # The program reads its installation settings beside itself: run a copy.
        shutil.copy(exe, os.path.join(bindir, "velmora"))
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Recorder)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        base = f"http://127.0.0.1:{server.server_port}"
        with open(os.path.join(bindir, "installation.json"), "w") as f:
            json.dump({"VITE_API_URL": base, "VITE_PLAVEX_API": base + "/plavex",
                       "VITE_OAUTH_URL": base + "/oauth"}, f)
        script = os.path.join(tmp, "e2e.js")
        with open(script, "w") as f:
            f.write(TEST_SCRIPT)
        env = dict(os.environ, HOME=home, XDG_RUNTIME_DIR=runtime, MESA_SHADER_CACHE_DISABLE="true",
                   XDG_CONFIG_HOME=os.path.join(home, ".config"),
                   XDG_DATA_HOME=os.path.join(home, ".local/share"),
                   XDG_CACHE_HOME=os.path.join(home, ".cache"),
                   VELMORA_TEST_SCRIPT=script, NO_AT_BRIDGE="1")
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        velmora = os.path.join(bindir, "velmora")

        first = Program([velmora], env)
        try:
            first.wait_for("E2E loaded app://localhost/")
            first.wait_for("E2E requests done")
            out = "".join(first.all)
            check("E2E store-set ok null" in out, "store set through the bridge")
            check('E2E store-get ok {"exists":true,"value":42}' in out, "store get through the bridge")
            check('E2E core ok "Hello auth2"' in out, "a core command through the dispatcher")
            check("E2E unknown refused Command no_such_command not found" in out, "unknown command")
            check("E2E acl refused Command plugin:window|set_focus not allowed by ACL" in out,
                  "permission refusal")
            check('E2E version ok "1.3.8"' in out, "application version")
            check("E2E opener refused Not allowed to open file:///etc/passwd" in out,
                  "opener refuses local files")
            first.wait_for('E2E event e2e-direct {"n":1}')
            first.wait_for('E2E event e2e-broadcast {"n":2}')
            check(True, "events reach the page")

            # A second launch hands over and ends with 0, leaving the first running.
            second = subprocess.run([velmora, "--from-second", "velmora://slack?key=abc123"],
                                    env=env, cwd=tmp, capture_output=True, text=True, timeout=60)
            check(second.returncode == 0, f"second launch exits 0 (got {second.returncode})")
            first.wait_for("A later launch handed over 3 arguments", limit=30)
            check(first.proc.poll() is None, "the first instance keeps running")

            first.proc.send_signal(signal.SIGTERM)
            code = first.proc.wait(timeout=30)
            check(code == 0, f"SIGTERM ends the program cleanly (got {code})")
            with open(os.path.join(home, ".local/share/com.velmora.app/store.json")) as f:
                check(json.load(f).get("e2e") == 42, "the store is saved at exit")
            sock = os.path.join(runtime, "com.velmora.app", "velmora.sock")
            check(not os.path.exists(sock), "the instance socket is gone")
            log = os.path.join(home, ".local/share/com.velmora.app/logs/logs.log")
            check(os.path.exists(log) and "Encourage start interval set to 120 minutes" in open(log).read(),
                  "the log file is written")
            entry = os.path.join(home, ".local/share/applications/velmora.desktop")
            check(os.path.exists(entry) and "x-scheme-handler/velmora" in open(entry).read(),
                  "the velmora: links are registered")
        finally:
            if first.proc.poll() is None:
                first.proc.kill()
            server.shutdown()
    if failures:
        print(f"{len(failures)} check(s) failed")
        sys.exit(1)
    print("e2e shell: all checks passed")


if __name__ == "__main__":
    main()
