// What the sandbox remembers between runs: its database and the access tokens it issued, in one
// file of the user's ($XDG_STATE_HOME/velmora-sandbox/state.json, or SANDBOX_STATE_FILE), so
// that a program signed in before a restart of the sandbox is still signed in after it.
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'

const VERSION = 1

/** Where the command line keeps its state unless SANDBOX_STATE_FILE names another file. */
export function defaultStateFile(env = process.env) {
  const base = env.XDG_STATE_HOME || path.join(env.HOME || os.homedir(), '.local', 'state')
  return path.join(base, 'velmora-sandbox', 'state.json')
}

/** Why a parsed state file cannot be used, or nothing when it can. */
function flaw(state) {
  if (!state || typeof state !== 'object' || Array.isArray(state)) return 'it is not a JSON object'
  if (state.version !== VERSION) return `it is of version ${JSON.stringify(state.version)}, not ${VERSION}`
  if (!state.db || typeof state.db !== 'object' || Array.isArray(state.db)) return 'it holds no database'
  if (!Array.isArray(state.tokens) || !state.tokens.every((t) => typeof t === 'string')) return 'its tokens are not a list of texts'
  return null
}

/**
 * The saved state ({db, tokens}) of `file`; null when there is none yet. A file that cannot be
 * read or used is renamed aside with a line on `warn` and null is answered, so the sandbox starts
 * from its seed; `usable` is false when even that failed, and the file must then be left alone.
 */
export function loadState(file, warn = (line) => console.error(line)) {
  let text
  try {
    text = fs.readFileSync(file, 'utf8')
  } catch (e) {
    if (e.code === 'ENOENT') return { state: null, usable: true }
    return setAside(file, `it cannot be read (${e.message})`, warn)
  }
  let state
  try {
    state = JSON.parse(text)
  } catch (e) {
    return setAside(file, `it is not JSON (${e.message})`, warn)
  }
  const why = flaw(state)
  if (why) return setAside(file, why, warn)
  return { state: { db: state.db, tokens: state.tokens }, usable: true }
}

function setAside(file, why, warn) {
  const aside = `${file}.damaged-${new Date().toISOString().replace(/[:.]/g, '-')}`
  try {
    fs.renameSync(file, aside)
  } catch (e) {
    warn(`sandbox: the state file ${file} is unusable: ${why}; it could not be set aside (${e.message}), so this run starts from the demo data and saves nothing`)
    return { state: null, usable: false }
  }
  warn(`sandbox: the state file ${file} is unusable: ${why}; it was set aside as ${aside} and the sandbox starts from the demo data`)
  return { state: null, usable: true }
}

/** Writes the state so that a crash leaves the old file or the new one, never half of either. */
export function saveState(file, text) {
  const dir = path.dirname(file)
  fs.mkdirSync(dir, { recursive: true, mode: 0o700 })
  const temporary = `${file}.${process.pid}.tmp`
  fs.rmSync(temporary, { force: true }) // a leftover would keep its own mode
  const fd = fs.openSync(temporary, 'w', 0o600) // it holds the tokens
  try {
    fs.writeFileSync(fd, text)
    fs.fsyncSync(fd)
  } finally {
    fs.closeSync(fd)
  }
  fs.renameSync(temporary, file)
  const dirFd = fs.openSync(dir, 'r')
  try {
    fs.fsyncSync(dirFd)
  } finally {
    fs.closeSync(dirFd)
  }
}

/** The text a state is saved as. */
export const stateText = (db, tokens) => JSON.stringify({ version: VERSION, db, tokens: [...tokens] })
