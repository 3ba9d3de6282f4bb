"""What the real-program session tests share: a fresh HOME that is already signed in to the
sandbox (its token and user, the camera allowed, no first-use tour, the sandbox's CA in the NSS
database), the program started there with a driver script injected into its pages, and its end.
"""
import json
import os
import signal
import subprocess

from test_flow import Output

SANDBOX = "http://127.0.0.1:8787"
TOKEN = "demo-access-token"


def signed_in_env(root, tmp, driver):
    """Prepares the HOME under `tmp` and answers the program's environment."""
    home = os.path.join(tmp, "home")
    runtime = os.path.join(tmp, "run")
    os.makedirs(home)
    os.makedirs(runtime, mode=0o700)
    data = os.path.join(home, ".local/share/com.velmora.app")
    os.makedirs(data)
    with open(os.path.join(data, "camera-permissions.json"), "w") as f:
        json.dump({"app://localhost": True}, f)
    # Signed in before: the token and user the sandbox knows, and no first-use tour.
    with open(os.path.join(data, "store.json"), "w") as f:
        json.dump({"corvanti_access_token": TOKEN, "user": {"id": 501, "name": "Dana Demo"},
                   "is_camera_allowed": True, "invite_reminder_type": "no-remind",
                   "fresh": False}, f)
    nssdb = "sql:" + os.path.join(home, ".pki/nssdb")
    os.makedirs(os.path.join(home, ".pki/nssdb"))
    subprocess.run(["certutil", "-N", "--empty-password", "-d", nssdb], check=True)
    subprocess.run(["certutil", "-A", "-n", "velmora", "-t", "C,,", "-d", nssdb, "-i",
                    os.path.join(root, "build/bin/resources/certificates/ca.crt")], check=True)
    script = os.path.join(tmp, "driver.js")
    with open(script, "w") as f:
        f.write(driver)
    env = dict(os.environ, HOME=home, XDG_RUNTIME_DIR=runtime,
               XDG_CONFIG_HOME=os.path.join(home, ".config"),
               XDG_DATA_HOME=os.path.join(home, ".local/share"),
               XDG_CACHE_HOME=os.path.join(home, ".cache"),
               VELMORA_TEST_SCRIPT=script, VELMORA_MOCK_CAMERA="1",
               MESA_SHADER_CACHE_DISABLE="true", NO_AT_BRIDGE="1")
    env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    return env


def start(root, env):
    """Starts `scripts/run`; answers the process and its collected output."""
    run = subprocess.Popen([os.path.join(root, "scripts/run")], env=env, text=True,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           start_new_session=True)
    return run, Output(run)


def stop(run):
    """Ends the program and the sandbox it started."""
    if run.poll() is None:
        os.killpg(run.pid, signal.SIGTERM)
        try:
            run.wait(timeout=30)
        except subprocess.TimeoutExpired:
            os.killpg(run.pid, signal.SIGKILL)
