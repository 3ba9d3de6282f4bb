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

# The start of a driver script's body, once it has the bridge in `b`: `say` writes a line "E2E
# <window> <text>" to the program's output, `api` calls the sandbox as the signed-in user, `seen`
# looks for a text on the page, `until` waits (100 ms a try) for a test to hold and answers what
# it found, and `button` finds a shown, enabled button by its label or text.
DRIVER_HELPERS = r"""
  const say = (m) => b.invoke('plugin:log|log', {level: 'info', message: 'E2E ' + b.label + ' ' + m, location: 'e2e'});
  const api = (path, init) => fetch('%(sandbox)s' + path, Object.assign({}, init, {headers: {
    Authorization: 'Bearer %(token)s', 'Content-Type': 'application/json', Accept: 'application/json'}}))
    .then((r) => r.json());
  const wait = (ms) => new Promise((r) => setTimeout(r, ms));
  const seen = (text) => document.body && document.body.innerText.includes(text);
  async function until(what, test, tries = 600) {
    for (let i = 0; i < tries; i++) {
      const found = await test();
      if (found) return found;
      await wait(100);
    }
    throw new Error('never saw ' + what);
  }
  const button = (label) => [...document.querySelectorAll('button')].find(
    (e) => (e.getAttribute('aria-label') || e.textContent.trim()) === label && !e.disabled && e.offsetParent !== null);
""" % {"sandbox": SANDBOX, "token": TOKEN}


# The account service's user as a sign-in stored it, with the parts of the name the pages greet by.
USER = {"id": 501, "name": "Dana Demo", "given_name": "Dana", "family_name": "Demo",
        "email": "dana@example.test", "position": "Product Designer"}


def signed_in_env(root, tmp, driver):
    """Prepares the HOME under `tmp` and answers the program's environment."""
    env = fresh_env(tmp, driver)
    # Signed in before: the token and user the sandbox knows, and no first-use tour.
    with open(os.path.join(app_data(env), "store.json"), "w") as f:
        json.dump({"corvanti_access_token": TOKEN, "user": USER,
                   "is_camera_allowed": True, "invite_reminder_type": "no-remind",
                   "fresh": False}, f)
    nssdb = os.path.join(env["HOME"], ".pki/nssdb")
    os.makedirs(nssdb)
    subprocess.run(["certutil", "-N", "--empty-password", "-d", "sql:" + nssdb], check=True)
    subprocess.run(["certutil", "-A", "-n", "velmora", "-t", "C,,", "-d", "sql:" + nssdb, "-i",
                    os.path.join(root, "build/bin/resources/certificates/ca.crt")], check=True)
    env["VELMORA_MOCK_CAMERA"] = "1"
    return env
