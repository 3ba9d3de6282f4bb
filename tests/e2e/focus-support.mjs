// What the focus session's browser tests share: the fake core's answers, a session started now
// with the demo user in it, the signed-in store and the opening of a session page.
import { openPage } from './harness.mjs'

export const TOKEN = 'demo-access-token'
export const BLOCKER = ['is_pac_server_running', 'stop_pac_server', 'generate_new_keypair', 'start_pac_server', 'start_mitm', 'disable_proxy', 'enable_proxy', 'stop_mitm', 'stop_timer', 'start_timer']
export const PORTRAIT = '/usr/lib/python3/dist-packages/skimage/data/astronaut.png'
export const NO_FACE = '/usr/lib/python3/dist-packages/skimage/data/chelsea.png'

/** The core's commands the page calls, answered as the core would on a quiet machine. */
export const CORE = `
  Object.assign(window.__fake.handlers, {
    is_pac_server_running: () => true,
    generate_new_keypair: () => ({ certificate: 'pem' }),
    start_pac_server: () => null,
    start_mitm: () => null,
    enable_proxy: () => null,
    // The core's countdown: a tick at once with one second less, then one a second down to 0.
    start_timer: ({ initialSeconds }) => {
      clearInterval(window.__countdown);
      let left = initialSeconds;
      const tick = () => {
        left = Math.max(0, left - 1);
        window.__fake.fire('timer-tick', { remaining: left });
        if (left === 0) clearInterval(window.__countdown);
      };
      tick();
      window.__countdown = setInterval(tick, 1000);
      return null;
    },
    stop_timer: () => {
      if (!window.__countdown) throw 'No active timer to stop';
      clearInterval(window.__countdown);
      window.__countdown = 0;
      return null;
    },
    send_notification: () => null,
    stop_presence_detector: () => 'No tracked presence detector — stop signal created for cooperative exit',
    set_presence: () => '{"ok":true}',
  });`

export function focusSupport({ test: register, api, services, site, fake, control }) {
  // FOCUS_ONLY=text runs only the cases whose names hold the text.
  const test = (name, fn) => (process.env.FOCUS_ONLY && !name.includes(process.env.FOCUS_ONLY) ? undefined : register(name, fn))
  const call = (p, init = {}) =>
    fetch(`${api}${p}`, { ...init, headers: { Authorization: `Bearer ${TOKEN}`, 'Content-Type': 'application/json', ...(init.headers ?? {}) } }).then(async (r) => {
      const body = await r.json()
      if (!r.ok) throw new Error(`${p}: ${r.status} ${JSON.stringify(body)}`)
      return body
    })
  /** A drop-in session started now with the demo user in it; answers its id and the participation id. */
  async function freshSession(name, fields = {}) {
    const now = new Date()
    const created = await call('/api/v1/sessions', {
      method: 'POST',
      body: JSON.stringify({
        name, type: 'drop-in', duration: 60, status: 'ongoing', schedule: now.toISOString().slice(0, 10), time: '12:00 AM',
        website_blocker_enabled: false, website_blocker: { mode: 'custom', category: ['custom'], urls: [] },
        snooze_enabled: false, snooze_apps: { slack: false, teams: false }, ...fields,
      }),
    })
    const got = await call(`/api/v1/sessions/${created.data.id}`)
    return { id: created.data.id, pid: got.meta.user_participation.id }
  }
  const participation = (pid) => fetch(`${api}/__test/participations/${pid}`).then((r) => r.json())
  const log = () => control('/__test/log').then((r) => r.json()).then((j) => j.log)
  const store = (extra = {}) => ({
    corvanti_access_token: TOKEN,
    user: { id: 501, name: 'Dana Demo', email: 'dana@example.test', organizations: [{ id: 12, name: 'Demo Organisation' }] },
    is_camera_allowed: true,
    invite_reminder_type: 'no-remind',
    fresh: false,
    ...extra,
  })
  const openSession = (ctx, id, extraStore = {}, extra = '') =>
    openPage(ctx, fake, `${site.base}/session/${id}`, { label: 'main', services, store: store(extraStore) }, CORE + extra)
  // The title bar's blocker status asks after the three parts at once when it comes in: that
  // question is the title bar's, not the session's.
  const blockerCalls = (page) => page.evaluate((wanted) => {
    const cmds = window.__fake.calls.map((c) => c.cmd)
    return cmds
      .filter((c, i) => !(c === 'is_pac_server_running' && cmds[i + 1] === 'is_mitm_server_running'))
      .filter((c) => wanted.includes(c))
  }, BLOCKER)
  return { test, call, freshSession, participation, log, openSession, blockerCalls }
}
