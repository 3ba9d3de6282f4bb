// A waiting session starts at its start time by itself: its start is pushed on the `session`
// channel with no request coming then, and it is saved; its timer ends with the sandbox.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { spawn } from 'node:child_process'
import fs from 'node:fs'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import WebSocket from 'ws'
import { createSandbox, PUSHER_KEY } from './server.mjs'
import { tempFolder } from './launch.mjs'

const TOKEN = 'demo-access-token'
const here = path.dirname(fileURLToPath(import.meta.url))

const api = (base, pathname, init = {}) =>
  fetch(`${base}${pathname}`, { ...init, headers: { Authorization: `Bearer ${TOKEN}`, 'Content-Type': 'application/json', ...init.headers } })

/** The requests a sandbox has had, but for its test controls. */
const requests = async (base, sandbox) =>
  (await (await fetch(`${base}/__test/log`, { headers: { 'X-Sandbox-Token': sandbox.token } })).json()).log.filter((l) => !l.includes(' /__test/'))

/** Polls `check` until it answers true. */
async function until(check, what) {
  for (let i = 0; ; i++) {
    if (await check()) return
    if (i > 1200) throw new Error(`waited in vain for ${what}`)
    await new Promise((r) => setTimeout(r, 50))
  }
}

/** A realtime connection subscribed to the private `session` channel, keeping what arrives there. */
async function subscribeSessions(base) {
  const ws = new WebSocket(`${base.replace(/^http/, 'ws')}/app/${PUSHER_KEY}`)
  const received = []
  const waiters = []
  ws.on('message', (raw) => {
    const msg = JSON.parse(raw.toString())
    received.push(msg)
    for (const w of waiters.splice(0)) w()
  })
  const next = (match) =>
    new Promise((resolve) => {
      const look = () => {
        const found = received.find(match)
        if (found) resolve(found)
        else waiters.push(look)
      }
      look()
    })
  const established = await next((m) => m.event === 'pusher:connection_established')
  const channel = 'private-session'
  const { auth } = await (await api(base, '/broadcasting/auth', {
    method: 'POST', body: JSON.stringify({ socket_id: JSON.parse(established.data).socket_id, channel_name: channel }),
  })).json()
  ws.send(JSON.stringify({ event: 'pusher:subscribe', data: { channel, auth } }))
  await next((m) => m.event === 'pusher_internal:subscription_succeeded' && m.channel === channel)
  return { started: (id) => next((m) => m.event === 'session.started' && JSON.parse(m.data).session?.id === id), close: () => ws.close() }
}

test('a waiting session starts at its start time with no request then: announced on the session channel and saved', { timeout: 120_000 }, async () => {
  const folder = tempFolder()
  const stateFile = path.join(folder.dir, 'state.json')
  const sandbox = createSandbox({ stateFile })
  const base = await sandbox.listen(0)
  const realtime = await subscribeSessions(base)
  try {
    const template = sandbox.db.sessions.find((s) => s.id === 6)
    // A start a moment away; the list request that shows it waiting is the last request. A machine
    // too slow to list it before it starts gets a start further away.
    let lead = 1500
    for (;;) {
      sandbox.db.sessions = sandbox.db.sessions.filter((s) => s.id !== 60)
      sandbox.db.sessions.push({ ...structuredClone(template), id: 60, name: 'Starts By Itself', start: Date.now() + lead })
      const listed = (await (await api(base, '/api/v1/sessions?source=organization&completed=0')).json()).data.find((s) => s.id === 60)
      if (listed.status === 'waiting') break
      lead *= 2
    }
    const requestsBefore = (await requests(base, sandbox)).length
    const message = await realtime.started(60)
    assert.deepEqual(JSON.parse(message.data), { session: { id: 60, name: 'Starts By Itself', status: 'ongoing' } })
    // Saved by the start itself: any request would save it too.
    await until(() => JSON.parse(fs.readFileSync(stateFile, 'utf8')).db.sessions.find((s) => s.id === 60)?.status === 'ongoing', 'the start to be saved')
    assert.deepEqual((await requests(base, sandbox)).slice(requestsBefore), [], 'no request came between the list and the start')
  } finally {
    realtime.close()
    await sandbox.close()
    folder.remove()
  }
})

test('a session kept waiting in the state file starts once the sandbox is up again, its start having passed', { timeout: 120_000 }, async () => {
  const folder = tempFolder()
  const stateFile = path.join(folder.dir, 'state.json')
  try {
    const first = createSandbox({ stateFile })
    const base = await first.listen(0)
    const made = await api(base, '/api/v1/sessions', {
      method: 'POST',
      body: JSON.stringify({ name: 'Kept Waiting', type: 'standard', duration: 30, status: 'waiting', schedule: '2099-01-01', time: '9:00 AM' }),
    })
    assert.equal(made.status, 201)
    const { id } = (await made.json()).data
    await first.close()
    // While the sandbox was down its start came.
    const saved = JSON.parse(fs.readFileSync(stateFile, 'utf8'))
    saved.db.sessions.find((s) => s.id === id).start = Date.now() - 60_000
    fs.writeFileSync(stateFile, JSON.stringify(saved))

    // It does not even listen: no request can start it.
    const second = createSandbox({ stateFile })
    try {
      await until(() => JSON.parse(fs.readFileSync(stateFile, 'utf8')).db.sessions.find((s) => s.id === id)?.status === 'ongoing', 'the start to be saved')
    } finally {
      await second.close()
    }
  } finally {
    folder.remove()
  }
})

test('the start timers end with the sandbox: a closed sandbox starts nothing and leaves its process free to end', { timeout: 120_000 }, async () => {
  const sandbox = createSandbox()
  const base = await sandbox.listen(0)
  const template = sandbox.db.sessions.find((s) => s.id === 6)
  sandbox.db.sessions.push({ ...structuredClone(template), id: 61, name: 'Never Starts', start: Date.now() + 1000 })
  await api(base, '/api/v1/sessions?source=organization&completed=0')
  const session = sandbox.db.sessions.find((s) => s.id === 61)
  assert.equal(session.status, 'waiting')
  await sandbox.close()
  await until(() => Date.now() > session.start + 1000, 'the start to pass')
  assert.equal(session.status, 'waiting')

  // A process whose sandbox holds the seeded starts of the coming hours ends once it is closed.
  const child = spawn('node', ['--input-type=module', '-e', `
    import { createSandbox } from ${JSON.stringify(path.join(here, 'server.mjs'))}
    const s = createSandbox()
    await s.listen(0)
    await s.close()
  `], { stdio: 'inherit' })
  const code = await new Promise((resolve) => child.on('exit', resolve))
  assert.equal(code, 0)
})
