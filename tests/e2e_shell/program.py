"""What the real-program tests share: a fresh HOME with its XDG folders under a temporary folder,
the program started there with a driver script injected into its pages, its output as it comes,
its end, and the tally of a test's checks.
"""
import json
import os
import shutil
import signal
import subprocess
import sys
import threading
import time


class Output:
    """The program's output, collected as it comes so that a test can wait for a line."""

    def __init__(self, proc):
        self.proc = proc
        self.name = os.path.basename(proc.args[0])
        self.lines = []
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.proc.stdout:
            self.lines.append(line)

    def text(self, since=0):
        """The output from its line `since` on."""
        return "".join(self.lines[since:])

    def wait_for(self, text, limit=60):
        """Waits until some line of the output so far holds `text`; answers that line."""
        deadline = time.time() + limit
        while True:
            ended = self.proc.poll() is not None
            if ended:
                # What it (or a program it started in its place) wrote last may still be unread.
                self.reader.join(max(0, deadline - time.time()))
            for line in list(self.lines):
                if text in line:
                    return line
            if ended or time.time() >= deadline:
                break
            time.sleep(0.1)
        raise AssertionError(f"never saw {text!r}; output:\n" + self.text() + self.state())

    def state(self):
        """How the run stands: its exit code, or what each of its processes is waiting in (with
        the threads' stacks where gdb is at hand), so that a run that hangs says where."""
        code = self.proc.poll()
        if code is not None:
            return f"\n({self.name} ended with {code})"
        report = [f"\n({self.name} still runs; its processes:)"]
        for pid in os.listdir("/proc"):
            try:
                if not pid.isdigit() or os.getpgid(int(pid)) != self.proc.pid:
                    continue
                with open(f"/proc/{pid}/cmdline", "rb") as f:
                    command = f.read().replace(b"\0", b" ").decode(errors="replace")[:120]
                threads = []
                for tid in sorted(os.listdir(f"/proc/{pid}/task")):
                    with open(f"/proc/{pid}/task/{tid}/wchan") as f:
                        threads.append(f.read() or "-")
                report.append(f"{pid} {command}\n  threads waiting in: {' '.join(threads)}")
                if shutil.which("gdb") and command.split(" ")[0].endswith("/bin/velmora"):
                    report.append(subprocess.run(
                        ["gdb", "-p", pid, "-batch", "-ex", "thread apply all bt 12"],
                        capture_output=True, text=True, timeout=60).stdout[-6000:])
            except (OSError, subprocess.SubprocessError):
                continue
        return "\n".join(report)


class Checks:
    """A test's checks: each is printed as it is made, and those that failed are kept."""

    def __init__(self):
        self.failures = []

    def __call__(self, condition, what):
        print(("ok   " if condition else "FAIL ") + what)
        if not condition:
            self.failures.append(what)
        return condition

    def finish(self, out, name):
        """Ends the test: with the failures and the end of the program's output `out`, or with
        `name` passed."""
        if self.failures:
            print(f"{len(self.failures)} check(s) failed: {self.failures}")
            print(out.text()[-6000:])
            sys.exit(1)
        print(f"{name}: all checks passed")


def settle(condition, limit=10):
    """Whether `condition` holds within `limit` seconds: what a window manager or a page does in
    answer to a step comes a while later on a busy machine."""
    deadline = time.time() + limit
    while time.time() < deadline:
        if condition():
            return True
        time.sleep(0.2)
    return False


def grab(path, x, y, width, height, env=os.environ):
    """Keeps a picture of a part of the screen of `env`'s display at `path`."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "x11grab", "-video_size",
                    f"{width}x{height}", "-i", f"{env['DISPLAY']}+{x},{y}", "-frames:v", "1",
                    path], env=env, timeout=30)


def pixels(x, y, width, height, env=os.environ):
    """The RGB bytes (3 a pixel, row by row) of a part of the screen of `env`'s display."""
    return subprocess.run(["ffmpeg", "-loglevel", "error", "-f", "x11grab", "-video_size",
                           f"{width}x{height}", "-i", f"{env['DISPLAY']}+{x},{y}", "-frames:v",
                           "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"], env=env,
                          capture_output=True, timeout=30).stdout


def save_picture(path, width, height, rgb):
    """Keeps RGB bytes as a PNG picture at `path`."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "rawvideo", "-pix_fmt", "rgb24",
                    "-video_size", f"{width}x{height}", "-i", "-", "-frames:v", "1", path],
                   input=rgb, timeout=30)


def violet(rgb):
    """How many pixels have the brand's violet (the logo, the countdown's ring): a window that
    shows nothing yet has none."""
    return sum(1 for i in range(0, len(rgb) - 2, 3)
               if rgb[i + 2] > 200 and rgb[i] < 160 and rgb[i + 1] < 110)


def shown_windows(title, env=os.environ):
    """The ids of the windows titled exactly `title` that are on screen (mapped) now."""
    return subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{title}$"], env=env,
                          capture_output=True, text=True, timeout=10).stdout.split()


class Appearances:
    """Watches a display for windows of one title coming on screen, from a thread that looks
    every 50 ms: notes for each new window when it was first seen (epoch seconds) and takes a
    picture of it right then. `pictures` holds (window, time, geometry, RGB bytes)."""

    def __init__(self, title, env):
        self.title = title
        self.env = env
        self.pictures = []
        self._done = threading.Event()
        self._thread = threading.Thread(target=self._watch, daemon=True)
        self._thread.start()

    def _watch(self):
        known = set()
        while not self._done.is_set():
            for window in shown_windows(self.title, self.env):
                if window in known:
                    continue
                seen = time.time()
                known.add(window)
                try:
                    place = geometry(window, self.env)
                except subprocess.CalledProcessError:
                    continue  # gone again
                self.pictures.append((window, seen, place, pixels(*place, env=self.env)))
            time.sleep(0.05)

    def stop(self):
        self._done.set()
        self._thread.join(30)


def geometry(window, env=os.environ):
    """(x, y, width, height) of a window on the display of `env`."""
    text = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window], env=env,
                          capture_output=True, text=True, check=True, timeout=10).stdout
    values = dict(line.split("=", 1) for line in text.split())
    return tuple(int(values[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))


def app_data(env):
    """The program's own data folder in the HOME of `env`."""
    return os.path.join(env["XDG_DATA_HOME"], "com.velmora.app")


def fresh_env(tmp, driver):
    """Prepares an empty HOME under `tmp` whose user allowed the camera before, writes the
    `driver` script for the program to inject, and answers the program's environment (the
    machine's camera, no desktop session bus)."""
    home = os.path.join(tmp, "home")
    runtime = os.path.join(tmp, "run")
    os.makedirs(home)
    os.makedirs(runtime, mode=0o700)
    script = os.path.join(tmp, "driver.js")
    with open(script, "w") as f:
        f.write(driver)
    env = dict(os.environ, HOME=home, XDG_RUNTIME_DIR=runtime,
               XDG_CONFIG_HOME=os.path.join(home, ".config"),
               XDG_DATA_HOME=os.path.join(home, ".local/share"),
               XDG_CACHE_HOME=os.path.join(home, ".cache"),
               XDG_STATE_HOME=os.path.join(home, ".local/state"),
               VELMORA_TEST_SCRIPT=script, MESA_SHADER_CACHE_DISABLE="true", NO_AT_BRIDGE="1")
    env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    env.pop("VELMORA_MOCK_CAMERA", None)
    # The camera prompt is the shell's own dialog; this user answered it before.
    os.makedirs(app_data(env))
    with open(os.path.join(app_data(env), "camera-permissions.json"), "w") as f:
        json.dump({"app://localhost": True}, f)
    return env


def spawn(argv, env):
    """Starts `argv` in a process group of its own (so that its end takes its children with it);
    answers the process and its collected output."""
    proc = subprocess.Popen(argv, env=env, text=True, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, start_new_session=True)
    proc.home = env.get("HOME")
    return proc, Output(proc)


def start(root, env):
    """Starts `scripts/run`; answers the process and its collected output."""
    return spawn([os.path.join(root, "scripts/run")], env)


def descendants(pid):
    """`pid` and every process below it."""
    children = {}
    for entry in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{entry}/stat") as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
            children.setdefault(ppid, []).append(int(entry))
        except (OSError, IndexError, ValueError):
            pass
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(children.get(p, []))
    return out


def web_processes(pid):
    """The web processes among `pid` and its descendants."""
    found = []
    for p in descendants(pid):
        try:
            with open(f"/proc/{p}/comm") as f:
                if f.read().strip() == "WebKitWebProces":
                    found.append(p)
        except OSError:
            pass
    return found


def started_at(pid):
    """When process `pid` started, in clock ticks since the machine's start."""
    with open(f"/proc/{pid}/stat") as f:
        return int(f.read().rsplit(")", 1)[1].split()[19])


def threads(pid):
    """How many threads process `pid` runs (0 once it is gone)."""
    try:
        return len(os.listdir(f"/proc/{pid}/task"))
    except OSError:
        return 0


class WebProcessStarts:
    """Watches the web processes of a program from a thread that looks every 50 ms: `seen` holds
    for each when it was first seen (epoch seconds)."""

    def __init__(self, pid):
        self.pid = pid
        self.seen = {}
        self._done = threading.Event()
        self._thread = threading.Thread(target=self._watch, daemon=True)
        self._thread.start()

    def _watch(self):
        while not self._done.is_set():
            for p in web_processes(self.pid):
                self.seen.setdefault(p, time.time())
            time.sleep(0.05)

    def started_within(self, first, last):
        """The web processes first seen after `first` and by `last` (epoch seconds)."""
        return [p for p, at in self.seen.items() if first < at <= last]

    def stop(self):
        self._done.set()
        self._thread.join(30)


def environment_home(pid):
    """The HOME in the environment of process `pid`, or None."""
    try:
        with open(f"/proc/{pid}/environ", "rb") as f:
            for entry in f.read().split(b"\0"):
                if entry.startswith(b"HOME="):
                    return entry[5:].decode(errors="replace")
    except OSError:
        pass
    return None


def buses_of(home):
    """The session bus that GIO started on the display for programs of `home` (no bus was in
    their environment): dbus-launch, its dbus-daemon and the services the bus started."""
    found = []
    for entry in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{entry}/comm") as f:
                comm = f.read().strip()
        except OSError:
            continue
        if comm in ("dbus-launch", "dbus-daemon") and environment_home(entry) == home:
            found.extend(descendants(int(entry)))
    return found


def end_buses_of(home):
    """Ends the display's session bus of `home` and waits until it is gone. It outlives the program
    (its processes leave the program's group), and the display offers it to the next program
    started there: with another HOME, its settings service writes to the wrong HOME; going away
    while the next program starts, it leaves one tool with a bus and the next without."""
    for signal_to_send, limit in ((signal.SIGTERM, 30), (signal.SIGKILL, 10)):
        pids = buses_of(home)
        for pid in pids:
            try:
                os.kill(pid, signal_to_send)
            except OSError:
                pass
        if settle(lambda: not buses_of(home), limit):
            return


def end(proc):
    """Ends a program started by `spawn` at once (SIGKILL), and the session bus started for it."""
    if proc.poll() is None:
        proc.kill()
    proc.wait(timeout=30)
    end_buses_of(proc.home)


def stop(run):
    """Ends the program, the sandbox it started and the session bus started on its behalf."""
    if run.poll() is None:
        os.killpg(run.pid, signal.SIGTERM)
        try:
            run.wait(timeout=30)
        except subprocess.TimeoutExpired:
            os.killpg(run.pid, signal.SIGKILL)
    if getattr(run, "home", None):
        end_buses_of(run.home)
