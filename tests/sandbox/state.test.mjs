// What the sandbox keeps across a restart: a program signed in before it is still signed in
// after it, with what it did; a state file it cannot use is set aside and the demo data serves.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import fs from 'node:fs'
import path from 'node:path'
import { start, tempFolder } from './launch.mjs'

const CLIENT_ID = '9d2f6c1e-4b7a-4e0a-8c1d-3f5e7a9b2c4d'
const REDIRECT = 'http://localhost:4000/callback'

/** Signs in as the program does (authorization code, then its exchange); answers the access token. */
async function signIn(base) {
  const authorize = new URL(`${base}/account/oauth/authorize`)
  authorize.search = new URLSearchParams({ client_id: CLIENT_ID, redirect_uri: REDIRECT, response_type: 'code' })
  const redirect = await fetch(authorize, { redirect: 'manual' })
  const code = new URL(redirect.headers.get('location')).searchParams.get('code')
  const exchange = await fetch(`${base}/account/oauth/token`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
    body: new URLSearchParams({ grant_type: 'authorization_code', code, redirect_uri: REDIRECT, client_id: CLIENT_ID }),
  })
  return (await exchange.json()).access_token
}

const api = (base, token, pathname, init = {}) =>
  fetch(`${base}${pathname}`, { ...init, headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json', ...init.headers } })

test('a token issued before a restart is accepted after it, with the sessions and tasks made before', async () => {
  const folder = tempFolder()
  const stateFile = path.join(folder.dir, 'state', 'sandbox.json')
  try {
    const first = await start({ stateFile })
    const token = await signIn(first.base)
    assert.match(token, /^[0-9a-f]{32}$/)
    const created = await api(first.base, token, '/api/v1/sessions', {
      method: 'POST',
      body: JSON.stringify({ name: 'Before the restart', type: 'drop-in', duration: 30, status: 'ongoing', schedule: '2030-01-01', time: '9:00 AM' }),
    })
    assert.equal(created.status, 201)
    const task = await api(first.base, token, '/api/v1/tasks', { method: 'POST', body: JSON.stringify({ context: 'Kept across runs' }) })
    assert.equal(task.status, 201)
    await first.stop()
    // It holds tokens: only its user may read it, and no temporary file is left beside it.
    assert.equal(fs.statSync(stateFile).mode & 0o777, 0o600)
    assert.deepEqual(fs.readdirSync(path.dirname(stateFile)), ['sandbox.json'])

    const second = await start({ stateFile })
    try {
      const user = await api(second.base, token, '/api/v1/user')
      assert.equal(user.status, 200)
      assert.equal((await user.json()).data.name, 'Dana Demo')
      const sessions = await (await api(second.base, token, '/api/v1/sessions?completed=0&source=user')).json()
      assert.ok(sessions.data.some((s) => s.name === 'Before the restart'), 'the session made before the restart')
      assert.equal(sessions.meta.active_session_id, (await created.json()).data.id, 'the user still takes part in it')
      const tasks = await (await api(second.base, token, '/api/v1/tasks')).json()
      assert.ok(tasks.data.some((t) => t.context === 'Kept across runs'))
      assert.equal(second.stderr(), '')
    } finally {
      await second.stop()
    }

    // --fresh starts from the demo data: the token is unknown again and the session is gone.
    const fresh = await start({ stateFile, args: ['--fresh'] })
    try {
      assert.equal((await api(fresh.base, token, '/api/v1/user')).status, 401)
      const sessions = await (await api(fresh.base, 'demo-access-token', '/api/v1/sessions?completed=0&source=user')).json()
      assert.equal(sessions.data.some((s) => s.name === 'Before the restart'), false)
    } finally {
      await fresh.stop()
    }
  } finally {
    folder.remove()
  }
})

test('a state file that cannot be used is set aside with a line on stderr, and the sandbox serves its demo data', async (t) => {
  const cases = [
    ['not JSON', (file) => fs.writeFileSync(file, '{"version":1,"db":{"sess'), /it is not JSON/],
    ['a list', (file) => fs.writeFileSync(file, '[]'), /it is not a JSON object/],
    ['another version', (file) => fs.writeFileSync(file, '{"version":7,"db":{},"tokens":[]}'), /it is of version 7, not 1/],
    ['no database', (file) => fs.writeFileSync(file, '{"version":1,"tokens":[]}'), /it holds no database/],
    ['tokens that are no texts', (file) => fs.writeFileSync(file, '{"version":1,"db":{},"tokens":[1]}'), /its tokens are not a list of texts/],
    ['a folder in its place', (file) => fs.mkdirSync(file), /it cannot be read \(EISDIR/],
    // Neither may hold the start: a FIFO waits for a writer, a device never ends.
    ['a FIFO in its place', (file) => execFileSync('mkfifo', [file]), /it is a FIFO, not a file/],
    ['a link to a device in its place', (file) => fs.symlinkSync('/dev/zero', file), /it is a character device, not a file/],
  ]
  for (const [name, damage, reason] of cases) {
    await t.test(name, { timeout: 120_000 }, async () => {
      const folder = tempFolder()
      const stateFile = path.join(folder.dir, 'state.json')
      damage(stateFile)
      const s = await start({ stateFile })
      try {
        const line = s.stderr().trim()
        assert.match(line, new RegExp(`^sandbox: the state file ${stateFile} is unusable: `))
        assert.match(line, reason)
        const aside = /set aside as (\S+) and the sandbox starts from the demo data$/.exec(line)?.[1]
        assert.ok(aside && fs.existsSync(aside), `the damaged file is kept: ${line}`)
        const user = await api(s.base, 'demo-access-token', '/api/v1/user')
        assert.equal(user.status, 200)
        assert.equal((await user.json()).data.name, 'Dana Demo')
        // The demo data is saved in its place at the first request.
        assert.equal(JSON.parse(fs.readFileSync(stateFile, 'utf8')).version, 1)
      } finally {
        await s.stop()
        folder.remove()
      }
    })
  }
})

test('a second sandbox on the state file of a running one is refused, and the first keeps its sign-ins', async () => {
  const folder = tempFolder()
  const stateFile = path.join(folder.dir, 'state.json')
  try {
    const first = await start({ stateFile })
    let token
    try {
      token = await signIn(first.base)
      await assert.rejects(start({ stateFile }), (e) => {
        assert.match(e.message, /^the sandbox ended with 1: /)
        assert.match(e.message, new RegExp(`sandbox: the state file ${stateFile} is in use by the sandbox of process ${first.child.pid}; end that one first, or give this one a file of its own with SANDBOX_STATE_FILE`))
        return true
      })
      assert.equal((await api(first.base, token, '/api/v1/user')).status, 200)
      assert.ok(JSON.parse(fs.readFileSync(stateFile, 'utf8')).tokens.includes(token), 'the saved sign-in')
    } finally {
      await first.stop()
    }

    // Once it has ended the file is free again; so it is after a sandbox that was killed.
    const killed = await start({ stateFile })
    await new Promise((r) => { killed.child.once('exit', r); killed.child.kill('SIGKILL') })
    assert.ok(fs.existsSync(`${stateFile}.lock`), 'a killed sandbox leaves its claim')
    const next = await start({ stateFile })
    try {
      assert.equal((await api(next.base, token, '/api/v1/user')).status, 200)
      assert.equal(next.stderr(), '')
    } finally {
      await next.stop()
    }
    assert.deepEqual(fs.readdirSync(folder.dir), ['state.json'])
  } finally {
    folder.remove()
  }
})
