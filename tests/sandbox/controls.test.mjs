// The sandbox's test controls: only the local user who started it can use them, and it signs
// only packages it made itself. And a file it cannot serve gets an answer, not its end.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { start } from './launch.mjs'

test('the token file is private and goes with the sandbox', async () => {
  const s = await start()
  try {
    assert.equal(fs.statSync(s.tokenFile).mode & 0o777, 0o600)
    assert.equal(fs.statSync(path.dirname(s.tokenFile)).mode & 0o777, 0o700)
    assert.match(fs.readFileSync(s.tokenFile, 'utf8'), /^[0-9a-f]{64}$/)
  } finally {
    await s.stop()
  }
  assert.equal(fs.existsSync(s.tokenFile), false)
})

test('a control without the token is refused, and no control grants a web page access', async () => {
  const s = await start()
  try {
    const token = fs.readFileSync(s.tokenFile, 'utf8')
    const update = (headers) => fetch(`${s.base}/__test/update`, {
      method: 'POST', headers: { 'Content-Type': 'application/json', ...headers }, body: JSON.stringify({ version: '9.9.9' }),
    })
    for (const headers of [{}, { 'X-Sandbox-Token': 'guess' }, { 'X-Sandbox-Token': token.slice(1) }, { Origin: 'https://evil.example' }]) {
      const refused = await update(headers)
      assert.equal(refused.status, 403, JSON.stringify(headers))
      assert.equal(refused.headers.get('access-control-allow-origin'), null)
    }
    assert.equal((await fetch(`${s.base}/updates/latest.json`)).status, 204) // nothing was published
    const preflight = await fetch(`${s.base}/__test/update`, {
      method: 'OPTIONS', headers: { Origin: 'https://evil.example', 'Access-Control-Request-Method': 'POST', 'Access-Control-Request-Headers': 'x-sandbox-token' },
    })
    assert.equal(preflight.headers.get('access-control-allow-origin'), null)
    assert.equal(preflight.headers.get('access-control-allow-headers'), null)
    for (const control of ['/__test/log', '/__test/subscriptions']) {
      const r = await fetch(`${s.base}${control}`)
      assert.equal(r.status, 403, control)
    }

    const allowed = await update({ 'X-Sandbox-Token': token })
    assert.equal(allowed.status, 200)
    assert.equal(allowed.headers.get('access-control-allow-origin'), null)
    // The product API itself still answers the pages.
    const api = await fetch(`${s.base}/updates/latest.json`)
    assert.equal(api.status, 200)
    assert.equal(api.headers.get('access-control-allow-origin'), '*')
  } finally {
    await s.stop()
  }
})

test('the sandbox signs only its own package for a plain version number', async () => {
  const s = await start()
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'sandbox-test-'))
  try {
    const headers = { 'Content-Type': 'application/json', 'X-Sandbox-Token': fs.readFileSync(s.tokenFile, 'utf8') }
    const publish = (body) => fetch(`${s.base}/__test/update`, { method: 'POST', headers, body: JSON.stringify(body) })
    const uploaded = { velmora: '#!/bin/sh\necho planted\n', 'extra.sh': 'rm -rf ~' }
    assert.equal((await publish({ version: '1.4.0', files: uploaded })).status, 200)
    const feed = await (await fetch(`${s.base}/updates/latest.json`)).json()
    const pkg = Buffer.from(await (await fetch(feed.platforms['linux-x86_64'].url)).arrayBuffer())
    assert.equal(feed.platforms['linux-x86_64'].size, pkg.length)
    fs.writeFileSync(path.join(dir, 'p.tar.gz'), pkg)
    assert.deepEqual(execFileSync('tar', ['-tzf', path.join(dir, 'p.tar.gz')]).toString().trim().split('\n').sort(), ['./', './velmora'])
    execFileSync('tar', ['-xzf', path.join(dir, 'p.tar.gz'), '-C', dir])
    assert.equal(fs.readFileSync(path.join(dir, 'velmora'), 'utf8'), '#!/bin/sh\necho "Velmora 1.4.0"\n')
    const signature = Buffer.from(feed.platforms['linux-x86_64'].signature, 'base64').toString()
    assert.match(signature, /trusted comment: timestamp:\d+\tfile:velmora-1\.4\.0\.tar\.gz/)

    for (const version of ['1.4.0"; rm -rf ~; echo "', '../../1.0.0', 140]) {
      assert.equal((await publish({ version })).status, 422, String(version))
    }
  } finally {
    fs.rmSync(dir, { recursive: true, force: true })
    await s.stop()
  }
})

test('a missing track file is answered with 404, and the sandbox keeps answering', async () => {
  const s = await start()
  try {
    const missing = await fetch(`${s.base}/files/tracks/no-such-track.wav`)
    assert.equal(missing.status, 404)
    assert.match(await missing.text(), /^track file missing: no-such-track\.wav/)
    assert.equal((await fetch(`${s.base}/updates/latest.json`)).status, 204)
  } finally {
    await s.stop()
  }
})
