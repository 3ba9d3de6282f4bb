#!/usr/bin/env node
// The sandbox: the product API, the account, OKR and Slack services, the
// realtime service (Pusher protocol), the update feed and file downloads, all
// on one 127.0.0.1 port. Usage: server.mjs [port]  (or SANDBOX_PORT; 0 picks one).
// Prints "sandbox listening on http://127.0.0.1:PORT" once ready.
import http from 'node:http'
import crypto from 'node:crypto'
import { execFileSync } from 'node:child_process'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { WebSocketServer } from 'ws'
import { seed, DEMO_TOKEN } from './seed.mjs'

export const PUSHER_KEY = process.env.SANDBOX_PUSHER_KEY ?? '0123456789abcdef0123'
const PUSHER_SECRET = process.env.SANDBOX_PUSHER_SECRET ?? 'sandbox-pusher-secret'
const CLIENT_ID = process.env.SANDBOX_OAUTH_CLIENT_ID ?? '9d2f6c1e-4b7a-4e0a-8c1d-3f5e7a9b2c4d'
// The update-signing key that scripts/deps/30-update-key made on this machine; a development build
// trusts its public half.
const UPDATE_KEY_DIR = process.env.SANDBOX_UPDATE_KEY_DIR ?? '/opt/velmora-deps/update-key'

// An update package as the program installs it: a tar.gz of the installation folder's content
// (by default only a `velmora` script that prints its version), signed with minisign. Answers the
// package's bytes and the base64 of its signature file, as the feed carries it.
function buildUpdatePackage(version, files) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'sandbox-update-'))
  try {
    const root = path.join(dir, 'root')
    const entries = files ?? { velmora: `#!/bin/sh\necho "Velmora ${version}"\n` }
    for (const [name, content] of Object.entries(entries)) {
      const file = path.join(root, name)
      if (!file.startsWith(root + path.sep)) throw new Error(`bad package path ${name}`)
      fs.mkdirSync(path.dirname(file), { recursive: true })
      fs.writeFileSync(file, content, { mode: name === 'velmora' ? 0o755 : 0o644 })
    }
    const pkg = path.join(dir, `velmora-${version}.tar.gz`)
    execFileSync('tar', ['-czf', pkg, '-C', root, '.'])
    execFileSync('minisign', ['-S', '-s', path.join(UPDATE_KEY_DIR, 'minisign.key'), '-m', pkg,
      '-t', `timestamp:${Math.floor(Date.now() / 1000)}\tfile:velmora-${version}.tar.gz`], { stdio: 'pipe' })
    return { bytes: fs.readFileSync(pkg), signature: fs.readFileSync(`${pkg}.minisig`).toString('base64') }
  } finally {
    fs.rmSync(dir, { recursive: true, force: true })
  }
}

export function createSandbox() {
  const db = seed()
  const tokens = new Set([DEMO_TOKEN])
  const codes = new Map() // code -> redirect_uri
  let update = null // { version, notes, url, signature, package } or null
  const sockets = new Map() // socket id -> { ws, channels:Set }
  const log = []

  const json = (res, status, body) => {
    res.writeHead(status, { 'Content-Type': 'application/json', 'Access-Control-Allow-Origin': '*' })
    res.end(JSON.stringify(body))
  }
  const readBody = (req) =>
    new Promise((resolve) => {
      const chunks = []
      req.on('data', (c) => chunks.push(c))
      req.on('end', () => {
        const text = Buffer.concat(chunks).toString()
        const type = req.headers['content-type'] ?? ''
        if (type.includes('application/json')) {
          try { return resolve(JSON.parse(text || '{}')) } catch { return resolve({}) }
        }
        if (type.includes('application/x-www-form-urlencoded')) return resolve(Object.fromEntries(new URLSearchParams(text)))
        resolve({ raw: text })
      })
    })
  const bearer = (req) => (req.headers.authorization ?? '').replace(/^Bearer\s+/i, '')
  const authed = (req) => tokens.has(bearer(req))
  const sign = (socketId, channel) =>
    crypto.createHmac('sha256', PUSHER_SECRET).update(`${socketId}:${channel}`).digest('hex')

  function push(channel, event, data) {
    let delivered = 0
    for (const s of sockets.values()) {
      if (!s.channels.has(channel)) continue
      s.ws.send(JSON.stringify({ event, channel, data: JSON.stringify(data) }))
      delivered++
    }
    return delivered
  }

  // ---- product API ------------------------------------------------------------
  const byId = (list, id) => list.find((x) => String(x.id) === String(id))
  const api = [
    ['GET', /^\/api\/v1\/user$/, () => [200, { data: db.productUser, meta: db.userMeta }]],
    ['POST', /^\/api\/v1\/user\/sync$/, (_m, body) => [200, { data: { orgs: body.orgs ?? [] } }]],
    ['GET', /^\/api\/v1\/user\/ranking$/, () => [200, { data: { rank: 2, points: 120 } }]],
    ['POST', /^\/api\/v1\/user\/profile$/, (_m, body) => (Object.assign(db.productUser, body), [200, { data: db.productUser }])],
    ['POST', /^\/api\/v1\/user\/profile\/avatar$/, () => [200, { data: { url: 'http://127.0.0.1/avatar.png' } }]],
    ['DELETE', /^\/api\/v1\/user\/profile\/avatar$/, () => [200, { data: null }]],
    ['GET', /^\/api\/v1\/user\/titles$/, () => [200, { data: { titles: db.titles, equipped_title: null } }]],
    ['PUT', /^\/api\/v1\/user\/titles$/, () => [200, { data: null }]],
    ['DELETE', /^\/api\/v1\/user\/titles$/, () => [200, { data: null }]],
    ['GET', /^\/api\/v1\/user\/achievements$/, () => [200, { data: { achievements: db.achievements, stats: { unlocked: 1, total: 2 } } }]],
    ['GET', /^\/api\/v1\/sessions$/, () => [200, { data: db.sessions, meta: { active_session_id: null } }]],
    ['GET', /^\/api\/v1\/sessions\/(\d+)$/, ([id]) => {
      const s = byId(db.sessions, id)
      return s ? [200, { data: s, meta: { user_participation: { id: 900 + s.id } }, server_time: new Date().toISOString() }] : [404, { message: 'Session not found.' }]
    }],
    ['POST', /^\/api\/v1\/sessions$/, (_m, body) => {
      const s = { id: db.sessions.length + 1, status: 'waiting', participants: [], ...body }
      db.sessions.push(s)
      return [201, { data: s }]
    }],
    ['PUT', /^\/api\/v1\/sessions\/(\d+)$/, () => [200, { data: null }]],
    ['DELETE', /^\/api\/v1\/sessions\/(\d+)$/, () => [200, { data: null }]],
    ['GET', /^\/api\/v1\/sessions\/(\d+)\/tasks$/, ([id]) => [200, { data: db.tasks.filter((t) => String(t.session_id) === id) }]],
    ['POST', /^\/api\/v1\/sessions\/(\d+)\/tasks$/, () => [200, { data: null }]],
    ['GET', /^\/api\/v1\/sessions\/(\d+)\/participants$/, () => [200, { data: [] }]],
    ['POST', /^\/api\/v1\/sessions\/(\d+)\/participants$/, () => [201, { data: null }]],
    ['PUT', /^\/api\/v1\/sessions\/(\d+)\/book$/, () => [200, { data: null }]],
    ['GET', /^\/api\/v1\/tasks$/, () => [200, { data: db.tasks }]],
    ['POST', /^\/api\/v1\/tasks$/, (_m, body) => {
      const t = { id: 100 + db.tasks.length, is_completed: false, ...body }
      db.tasks.push(t)
      return [201, { data: t }]
    }],
    ['POST', /^\/api\/v1\/tasks\/bulk$/, (_m, body) => [201, { data: (body.tasks ?? []).map((t, i) => ({ id: 200 + i, ...t })) }]],
    ['PUT', /^\/api\/v1\/tasks\/(\d+)$/, ([id], body) => (Object.assign(byId(db.tasks, id) ?? {}, body), [200, { data: null }])],
    ['DELETE', /^\/api\/v1\/tasks\/(\d+)$/, () => [200, { data: null }]],
    ['PUT', /^\/api\/v1\/scores\/(\d+)\/(actual|target|presence|phase|complete|data)$/, () => [200, { data: null }]],
    ['GET', /^\/api\/v1\/scores\/(\d+)\/summary$/, () => [200, { data: { task_completed: 1, task_committed: 2, presence_score: 88, target_score: 80, points: 30, tasks: db.tasks } }]],
    ['GET', /^\/api\/v1\/scores\/(\d+)\/data$/, () => [200, { data: { presence_data: [90, 80, null, 100], session: db.sessions[2], tasks: db.tasks } }]],
    ['POST', /^\/api\/v1\/reaction\/(\d+)$/, () => [200, { data: null }]],
    ['GET', /^\/api\/v1\/history$/, () => [200, { data: db.sessions.filter((s) => s.status === 'ended'), meta: { current_page: 1, last_page: 1, per_page: 5, total: 1 } }]],
    ['GET', /^\/api\/v1\/ranking$/, () => [200, { data: db.ranking, meta: { pagination: { current_page: 1, last_page: 1 }, ranking: db.ranking[1] } }]],
    ['GET', /^\/api\/v1\/ranking\/achievement_earned$/, () => [200, { data: { achievement_earned: 1 } }]],
    ['GET', /^\/api\/v1\/referral$/, () => [200, { data: { referral_code: 'DEMO-REF-1' } }]],
    ['POST', /^\/api\/v1\/referral\/invite$/, () => [200, { data: null }]],
    ['GET', /^\/api\/v1\/settings\/web-blocker$/, () => [200, { data: db.websites }]],
    ['GET', /^\/api\/v1\/models$/, () => [200, { data: db.models }]],
    ['POST', /^\/api\/v1\/models\/(\d+)$/, ([id], _b, base) => [200, { data: { filename: 'tiny.gguf', url: `${base}/files/models/${id}/tiny.gguf`, tokenizer: `${base}/files/models/${id}/tokenizer.json` } }]],
    ['GET', /^\/api\/v1\/notifications$/, () => [200, { data: db.notifications }]],
    ['GET', /^\/api\/v1\/support$/, () => [200, { data: db.support }]],
    ['GET', /^\/api\/v1\/support\/(\d+)$/, ([id]) => [200, { data: byId(db.support, id) ?? null }]],
    ['POST', /^\/api\/v1\/support$/, (_m, body) => {
      const t = { id: db.support.length + 1, replies: [], ...body }
      db.support.unshift(t)
      return [201, { data: t, meta: t }]
    }],
    ['POST', /^\/api\/v1\/support\/(\d+)\/reply$/, () => [200, { data: null }]],
    ['GET', /^\/api\/v1\/tracks$/, () => [200, { data: db.tracks }]],
    ['POST', /^\/api\/v1\/track\/(\d+)$/, ([id], _b, base) => [200, { data: { url: `${base}/files/tracks/${id}.mp3` } }]],
    ['GET', /^\/api\/v1\/token\/slack$/, () => [200, { slack_token: 'xoxp-sandbox-token' }]],
    ['POST', /^\/broadcasting\/auth$/, (_m, body) => {
      if (!body.socket_id || !body.channel_name) return [422, { message: 'socket_id and channel_name are required' }]
      return [200, { auth: `${PUSHER_KEY}:${sign(body.socket_id, body.channel_name)}` }]
    }],
    // OKR service
    ['GET', /^\/plavex\/api\/user$/, () => [200, { data: { user_id: 3001, organizations: [{ kestrune_id: String(db.org.id), uuid: db.org.uuid }] } }]],
    ['GET', /^\/plavex\/api\/huddles$/, () => [200, { data: db.huddles }]],
    ['GET', /^\/plavex\/api\/huddles\/(-?\d+)\/tasks$/, () => [200, { data: [{ id: 41, title: 'Ship the beta' }] }]],
    ['GET', /^\/plavex\/api\/task_priorities$/, () => [200, { data: [{ id: 51, task: { id: 41, title: 'Ship the beta', assignee: { id: 3001 } } }] }]],
  ]

  async function handle(req, res) {
    const url = new URL(req.url, `http://${req.headers.host}`)
    const base = `http://${req.headers.host}`
    const path = url.pathname
    log.push(`${req.method} ${path}`)
    if (req.method === 'OPTIONS') {
      res.writeHead(204, {
        'Access-Control-Allow-Origin': '*',
        'Access-Control-Allow-Headers': 'Authorization, Content-Type, Accept, Organizationuuid',
        'Access-Control-Allow-Methods': 'GET, POST, PUT, DELETE',
      })
      return res.end()
    }
    // ---- test controls
    if (path === '/__test/push' && req.method === 'POST') {
      const b = await readBody(req)
      return json(res, 200, { delivered: push(b.channel, b.event, b.data) })
    }
    if (path === '/__test/subscriptions') {
      return json(res, 200, { channels: [...sockets.values()].flatMap((s) => [...s.channels]) })
    }
    // {version, notes?, files?: {name: text}} makes and signs a package; `url` and `signature`
    // replace what the feed names; {} removes the update.
    if (path === '/__test/update' && req.method === 'POST') {
      const b = await readBody(req)
      update = b.version ? { ...b } : null
      if (update && !update.url) {
        try {
          const built = buildUpdatePackage(update.version, update.files)
          update.package = built.bytes
          update.signature ??= built.signature
        } catch (e) {
          update = null
          return json(res, 500, { message: `cannot sign the update package: ${e.message}` })
        }
      }
      return json(res, 200, { update: update && { version: update.version, signature: update.signature ?? '' } })
    }
    if (path === '/__test/log') return json(res, 200, { log })
    // ---- account service
    if (path === '/account/oauth/authorize') {
      const q = url.searchParams
      if (q.get('client_id') !== CLIENT_ID || q.get('response_type') !== 'code') {
        return json(res, 400, { error: 'invalid_request' })
      }
      const code = crypto.randomBytes(12).toString('hex')
      codes.set(code, q.get('redirect_uri'))
      const target = new URL(q.get('redirect_uri'))
      target.searchParams.set('code', code)
      if (q.get('state')) target.searchParams.set('state', q.get('state'))
      res.writeHead(302, { Location: target.toString() })
      return res.end()
    }
    if (path === '/account/oauth/token' && req.method === 'POST') {
      const b = await readBody(req)
      if (b.grant_type !== 'authorization_code' || !codes.has(b.code) || codes.get(b.code) !== b.redirect_uri || b.client_id !== CLIENT_ID) {
        return json(res, 400, { error: 'invalid_grant', error_description: 'The authorization code is invalid.' })
      }
      codes.delete(b.code)
      const token = crypto.randomBytes(16).toString('hex')
      tokens.add(token)
      return json(res, 200, { access_token: token, token_type: 'Bearer', expires_in: 3600, refresh_token: `r-${token}` })
    }
    if (path === '/account/api/user') {
      return authed(req) ? json(res, 200, db.accountUser) : json(res, 401, { message: 'Unauthenticated.' })
    }
    if (path === '/account/signup') {
      res.writeHead(200, { 'Content-Type': 'text/html' })
      return res.end('<!doctype html><title>Sign up</title><p>Sandbox sign-up</p>')
    }
    // ---- Slack
    if (path === '/slack/api/users.profile.set' && req.method === 'POST') {
      const b = await readBody(req)
      return json(res, 200, bearer(req) ? { ok: true, profile: JSON.parse(b.profile ?? '{}') } : { ok: false, error: 'not_authed' })
    }
    if (path === '/slack/oauth/v2/authorize') {
      res.writeHead(200, { 'Content-Type': 'text/html' })
      return res.end('<!doctype html><title>Slack</title><p>Sandbox Slack authorization</p>')
    }
    // ---- update feed
    if (path === '/updates/latest.json') {
      if (!update) return json(res, 204, {})
      return json(res, 200, {
        version: update.version,
        notes: update.notes ?? 'Sandbox update',
        pub_date: new Date().toISOString(),
        platforms: { 'linux-x86_64': { url: update.url ?? `${base}/files/update-${update.version}.tar.gz`, signature: update.signature ?? '' } },
      })
    }
    if (update?.package && path === `/files/update-${update.version}.tar.gz`) {
      res.writeHead(200, { 'Content-Type': 'application/gzip', 'Content-Length': update.package.length })
      return res.end(update.package)
    }
    // ---- downloads
    let m
    if ((m = path.match(/^\/files\/tracks\/(\d+)\.mp3$/))) {
      const bytes = Buffer.alloc(64 * 1024, Number(m[1]))
      res.writeHead(200, { 'Content-Type': 'audio/mpeg', 'Content-Length': bytes.length })
      return res.end(bytes)
    }
    if ((m = path.match(/^\/files\/models\/(\d+)\/(tiny\.gguf|tokenizer\.json)$/))) {
      const bytes = m[2] === 'tokenizer.json' ? Buffer.from('{"model":{"type":"BPE"}}') : Buffer.alloc(4096, 7)
      res.writeHead(200, { 'Content-Length': bytes.length })
      return res.end(bytes)
    }
    // ---- product API and OKR service
    for (const [method, re, fn] of api) {
      if (method !== req.method) continue
      const match = path.match(re)
      if (!match) continue
      if (!authed(req)) return json(res, 401, { message: 'Unauthenticated.' })
      const body = ['POST', 'PUT', 'DELETE'].includes(req.method) ? await readBody(req) : {}
      const [status, reply] = fn(match.slice(1), body, base)
      return json(res, status, reply)
    }
    json(res, 404, { message: `No route for ${req.method} ${path}` })
  }

  const server = http.createServer((req, res) => {
    handle(req, res).catch((e) => json(res, 500, { message: String(e) }))
  })

  // ---- realtime service (Pusher protocol 7)
  const wss = new WebSocketServer({ noServer: true })
  server.on('upgrade', (req, socket, head) => {
    const url = new URL(req.url, 'http://x')
    if (url.pathname !== `/app/${PUSHER_KEY}`) return socket.destroy()
    wss.handleUpgrade(req, socket, head, (ws) => {
      const id = `${crypto.randomInt(1e6)}.${crypto.randomInt(1e6)}`
      const state = { ws, channels: new Set() }
      sockets.set(id, state)
      ws.on('close', () => sockets.delete(id))
      ws.send(JSON.stringify({ event: 'pusher:connection_established', data: JSON.stringify({ socket_id: id, activity_timeout: 120 }) }))
      ws.on('message', (raw) => {
        let msg
        try { msg = JSON.parse(raw.toString()) } catch { return }
        const data = typeof msg.data === 'string' ? JSON.parse(msg.data || '{}') : msg.data ?? {}
        if (msg.event === 'pusher:ping') return ws.send(JSON.stringify({ event: 'pusher:pong', data: '{}' }))
        if (msg.event === 'pusher:unsubscribe') return void state.channels.delete(data.channel)
        if (msg.event === 'pusher:subscribe') {
          const channel = data.channel
          if (channel.startsWith('private-') && data.auth !== `${PUSHER_KEY}:${sign(id, channel)}`) {
            return ws.send(JSON.stringify({ event: 'pusher:subscription_error', channel, data: JSON.stringify({ type: 'AuthError', status: 401 }) }))
          }
          state.channels.add(channel)
          ws.send(JSON.stringify({ event: 'pusher_internal:subscription_succeeded', channel, data: '{}' }))
        }
      })
    })
  })

  return {
    server,
    db,
    push,
    listen(port = 0) {
      return new Promise((resolve) => server.listen(port, '127.0.0.1', () => resolve(`http://127.0.0.1:${server.address().port}`)))
    },
    close() {
      for (const s of sockets.values()) s.ws.terminate()
      wss.close()
      return new Promise((resolve) => server.close(resolve))
    },
  }
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const port = Number(process.argv[2] ?? process.env.SANDBOX_PORT ?? 8787)
  const sandbox = createSandbox()
  sandbox.listen(port).then((base) => console.log(`sandbox listening on ${base}`))
}
