"""What the real-program session tests share: a fresh HOME that is already signed in to the
sandbox (its token and user, the camera allowed, no first-use tour, the sandbox's CA in the NSS
database) and the mock camera.
"""
import json
import os
import subprocess

from program import app_data, fresh_env

SANDBOX = "http://127.0.0.1:8787"
TOKEN = "demo-access-token"


def signed_in_env(root, tmp, driver):
    """Prepares the HOME under `tmp` and answers the program's environment."""
    env = fresh_env(tmp, driver)
    # Signed in before: the token and user the sandbox knows, and no first-use tour.
    with open(os.path.join(app_data(env), "store.json"), "w") as f:
        json.dump({"corvanti_access_token": TOKEN, "user": {"id": 501, "name": "Dana Demo"},
                   "is_camera_allowed": True, "invite_reminder_type": "no-remind",
                   "fresh": False}, f)
    nssdb = os.path.join(env["HOME"], ".pki/nssdb")
    os.makedirs(nssdb)
    subprocess.run(["certutil", "-N", "--empty-password", "-d", "sql:" + nssdb], check=True)
    subprocess.run(["certutil", "-A", "-n", "velmora", "-t", "C,,", "-d", "sql:" + nssdb, "-i",
                    os.path.join(root, "build/bin/resources/certificates/ca.crt")], check=True)
    env["VELMORA_MOCK_CAMERA"] = "1"
    return env
