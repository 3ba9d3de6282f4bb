#!/usr/bin/env node
// The sandbox: the product API, the account, OKR and Slack services, the
// realtime service (Pusher protocol), the update feed and file downloads, all
// on one 127.0.0.1 port. Usage: server.mjs [--fresh] [port]  (or SANDBOX_PORT; 0 picks one).
// Prints "sandbox listening on http://127.0.0.1:PORT" once ready.
//
// The command line keeps what changes (users, issued tokens, sessions, participations, scores,
// history, tasks, tracks) in a state file of the user's (state.mjs; SANDBOX_STATE_FILE names
// another) and prints "sandbox state in FILE"; --fresh starts from the demo data again, and the
// next change replaces the file. A sandbox made with createSandbox() keeps nothing unless given
// a state file. While one sandbox keeps a file, another one refuses to start on it.
//
// This file is the core (requests, authentication, JSON, realtime push, routing); each area's
// routes live in routes/<area>.mjs and its demo data in seed/<area>.mjs. A route is
// [method, path pattern, handler, options?]; the handler gets a context
//   { params, query, body, base, url, req, res, db, push, json, user, sandbox }
// (a multipart body arrives as `body.multipart`, its bytes; util.mjs reads it) and answers
// [status, body] (sent as JSON) or writes the reply itself through `res` and answers
// nothing. Routes are authenticated with the bearer token unless options.public is set.
// An area that changes the database outside a request (a timer) calls `sandbox.persist()` after it,
// and gives what must end with the sandbox to `sandbox.onClose`.
//
// Test controls (/__test/…, options.control) change what the sandbox serves, updates among them:
// they need the sandbox's own secret in the header X-Sandbox-Token and send no CORS headers, so no
// web page can reach them. The command line writes the secret to a file only its user can read
// (SANDBOX_TOKEN_FILE, or a new private folder) and prints "sandbox test token in FILE".
import http from 'node:http'
import crypto from 'node:crypto'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { WebSocketServer } from 'ws'
import { seed, DEMO_TOKEN } from './seed/index.mjs'
import { routes as authRoutes } from './routes/auth.mjs'
import { routes as slackRoutes } from './routes/slack.mjs'
import { routes as updatesRoutes } from './routes/updates.mjs'
import { routes as plavexRoutes } from './routes/plavex.mjs'
import { routes as accountRoutes } from './routes/account.mjs'
import { routes as sessionsRoutes } from './routes/sessions.mjs'
import { routes as focusRoutes } from './routes/focus.mjs'
import { routes as celebrationRoutes } from './routes/celebration.mjs'
import { claimStateFile, defaultStateFile, loadState, saveState, stateText } from './state.mjs'

export const PUSHER_KEY = process.env.SANDBOX_PUSHER_KEY ?? '0123456789abcdef0123'
const PUSHER_SECRET = process.env.SANDBOX_PUSHER_SECRET ?? 'sandbox-pusher-secret'

/** The folder this sandbox runs from, with links resolved: its identity on the health path. */
const SANDBOX_DIR = fs.realpathSync(path.dirname(fileURLToPath(import.meta.url)))

const AREAS = [authRoutes, slackRoutes, updatesRoutes, plavexRoutes, accountRoutes, sessionsRoutes, focusRoutes, celebrationRoutes]

/** Whether a request carries the test controls' secret. */
function hasToken(req, token) {
  const given = Buffer.from(String(req.headers['x-sandbox-token'] ?? ''))
  const wanted = Buffer.from(token)
  return given.length === wanted.length && crypto.timingSafeEqual(given, wanted)
}

/**
 * A sandbox; with `stateFile` it starts from what that file holds (unless `fresh`) and writes
 * every change back to it. It throws, with the message to show, when another running sandbox
 * keeps that file.
 */
export function createSandbox({ token = crypto.randomBytes(32).toString('hex'), stateFile = null, fresh = false } = {}) {
  const claim = stateFile ? claimStateFile(stateFile) : null
  // A process that ends without closing the sandbox (a signal) lets the file go all the same.
  if (claim) process.on('exit', claim.release)
  const loaded = stateFile && !fresh ? loadState(stateFile) : { state: null, usable: true }
  // Parts of the demo data that a file from an older sandbox lacks come from the seed.
  const db = { ...seed(), ...loaded.state?.db }
  const tokens = new Set([DEMO_TOKEN, ...(loaded.state?.tokens ?? [])])
  const saveTo = loaded.usable ? stateFile : null
  let saved = saveTo && loaded.state ? stateText(db, tokens) : null
  /** Writes the state when it has changed. */
  function persist() {
    if (!saveTo) return
    const text = stateText(db, tokens)
    if (text === saved) return
    try {
      saveState(saveTo, text)
      saved = text
    } catch (e) {
      console.error(`sandbox: could not save the state to ${saveTo}: ${e.message}`)
    }
  }
  const sockets = new Map() // socket id -> { ws, channels:Set }
  const log = []
  const closers = []

  const send = (res, status, body, { cors = true } = {}) => {
    res.writeHead(status, { 'Content-Type': 'application/json', ...(cors ? { 'Access-Control-Allow-Origin': '*' } : {}) })
    res.end(JSON.stringify(body))
  }
  const readBody = (req) =>
    new Promise((resolve) => {
      const chunks = []
      req.on('data', (c) => chunks.push(c))
      req.on('end', () => {
        const bytes = Buffer.concat(chunks)
        const text = bytes.toString()
        const type = req.headers['content-type'] ?? ''
        if (type.includes('multipart/form-data')) return resolve({ multipart: bytes })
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

  /** Sends an event to every connection subscribed to the channel (its wire name); answers how many. */
  function push(channel, event, data) {
    let delivered = 0
    for (const s of sockets.values()) {
      if (!s.channels.has(channel)) continue
      s.ws.send(JSON.stringify({ event, channel, data: JSON.stringify(data) }))
      delivered++
    }
    return delivered
  }

  const sandbox = { db, tokens, push, log, bearer, persist, onClose: (fn) => closers.push(fn) }

  const core = [
    ['POST', /^\/broadcasting\/auth$/, ({ body }) => {
      if (!body.socket_id || !body.channel_name) return [422, { message: 'socket_id and channel_name are required' }]
      return [200, { auth: `${PUSHER_KEY}:${sign(body.socket_id, body.channel_name)}` }]
    }],
    // Who answers here: scripts/run uses a sandbox already listening only when it is its own.
    ['GET', /^\/__health$/, () => [200, { service: 'velmora-sandbox', root: SANDBOX_DIR, pid: process.pid }], { public: true }],
    // ---- test controls
    ['POST', /^\/__test\/push$/, ({ body }) => [200, { delivered: push(body.channel, body.event, body.data) }], { control: true }],
    ['GET', /^\/__test\/subscriptions$/, () => [200, { channels: [...sockets.values()].flatMap((s) => [...s.channels]) }], { control: true }],
    ['GET', /^\/__test\/connections$/, () => [200, { open: sockets.size }], { control: true }],
    ['GET', /^\/__test\/log$/, () => [200, { log }], { control: true }],
  ]
  const table = [...core, ...AREAS.flatMap((area) => area(sandbox))]

  async function handle(req, res) {
    const url = new URL(req.url, `http://${req.headers.host}`)
    const base = `http://${req.headers.host}`
    const path = url.pathname
    log.push(`${req.method} ${path}`)
    const control = path.startsWith('/__test/')
    // A page's preflight for a test control gets no CORS grant, so its browser never sends it.
    if (req.method === 'OPTIONS' && control) return send(res, 403, { message: 'Test controls are not for web pages.' }, { cors: false })
    if (req.method === 'OPTIONS') {
      res.writeHead(204, {
        'Access-Control-Allow-Origin': '*',
        'Access-Control-Allow-Headers': 'Authorization, Content-Type, Accept, Organizationuuid',
        'Access-Control-Allow-Methods': 'GET, POST, PUT, DELETE',
      })
      return res.end()
    }
    for (const [method, re, fn, options = {}] of table) {
      if (method !== req.method) continue
      const match = path.match(re)
      if (!match) continue
      if (options.control && !hasToken(req, token)) return send(res, 403, { message: 'Test controls need the sandbox token.' }, { cors: false })
      if (!options.public && !options.control && !authed(req)) return send(res, 401, { message: 'Unauthenticated.' })
      const body = ['POST', 'PUT', 'DELETE', 'PATCH'].includes(req.method) ? await readBody(req) : {}
      const reply = (status, answer) => send(res, status, answer, { cors: !options.control })
      const context = {
        params: match.slice(1), query: url.searchParams, body, base, url, req, res, db, push,
        json: reply,
        user: authed(req) ? db.productUser : null,
        sandbox,
      }
      const answer = await fn(context)
      // Saved before the answer goes out: a token the client holds is one the next run knows.
      persist()
      if (answer) reply(answer[0], answer[1])
      return
    }
    send(res, 404, { message: `No route for ${req.method} ${path}` }, { cors: !control })
  }

  const server = http.createServer((req, res) => {
    handle(req, res).catch((e) => send(res, 500, { message: String(e) }))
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
    token,
    /** The file the state is saved to; null when it is kept in memory only. */
    stateFile: saveTo,
    listen(port = 0) {
      return new Promise((resolve) => server.listen(port, '127.0.0.1', () => resolve(`http://127.0.0.1:${server.address().port}`)))
    },
    close() {
      for (const fn of closers) fn()
      for (const s of sockets.values()) s.ws.terminate()
      wss.close()
      const closed = new Promise((resolve) => server.close(resolve)).then(() => {
        if (!claim) return
        process.off('exit', claim.release)
        claim.release()
      })
      // A request the browser left open (a page closed mid-download) would hold the close forever.
      server.closeAllConnections()
      return closed
    },
  }
}

/** Writes the token where only this user can read it; answers the file and how to remove it. */
function writeTokenFile(token) {
  const chosen = process.env.SANDBOX_TOKEN_FILE
  const dir = chosen ? null : fs.mkdtempSync(path.join(os.tmpdir(), 'velmora-sandbox-'))
  const file = chosen ?? path.join(dir, 'token')
  fs.rmSync(file, { force: true }) // a file made by someone else would keep its owner and mode
  fs.writeFileSync(file, token, { mode: 0o600, flag: 'wx' })
  return { file, remove: () => fs.rmSync(dir ?? file, { recursive: true, force: true }) }
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const args = process.argv.slice(2)
  const port = Number(args.find((a) => !a.startsWith('--')) ?? process.env.SANDBOX_PORT ?? 8787)
  const stateFile = process.env.SANDBOX_STATE_FILE || defaultStateFile()
  let sandbox
  try {
    sandbox = createSandbox({ stateFile, fresh: args.includes('--fresh') })
  } catch (e) {
    console.error(e.message)
    process.exit(1)
  }
  const tokenFile = writeTokenFile(sandbox.token)
  process.on('exit', tokenFile.remove)
  for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) process.on(signal, () => process.exit(0))
  console.log(`sandbox test token in ${tokenFile.file}`)
  sandbox.listen(port).then((base) => {
    console.log(`sandbox listening on ${base}`)
    console.log(sandbox.stateFile ? `sandbox state in ${sandbox.stateFile}` : 'sandbox state is kept in memory only')
  })
}
