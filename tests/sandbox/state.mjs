// What the sandbox remembers between runs: its database and the access tokens it issued, in one
// file of the user's ($XDG_STATE_HOME/velmora-sandbox/state.json, or SANDBOX_STATE_FILE), so
// that a program signed in before a restart of the sandbox is still signed in after it. One
// sandbox at a time keeps a file: a second one would save its own sign-ins over the first one's.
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
  let read
  try {
    read = readText(file)
  } catch (e) {
    if (e.code === 'ENOENT') return { state: null, usable: true }
    return setAside(file, `it cannot be read (${e.message})`, warn)
  }
  if (read.kind) return setAside(file, `it is ${read.kind}, not a file`, warn)
  const { text } = read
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

/**
 * The text of `file`, or the kind of thing that stands in its place when that is no file to read
 * to its end: a FIFO would hold the start until something writes to it, a link to a device such as
 * /dev/zero would never end. It is opened without waiting for a writer and looked at before it is
 * read; a folder fails the read itself.
 */
function readText(file) {
  const { O_RDONLY, O_NONBLOCK, O_NOCTTY } = fs.constants
  const fd = fs.openSync(file, O_RDONLY | O_NONBLOCK | O_NOCTTY)
  try {
    const kind = kindOf(fs.fstatSync(fd))
    return kind ? { kind } : { text: fs.readFileSync(fd, 'utf8') }
  } finally {
    fs.closeSync(fd)
  }
}

function kindOf(stat) {
  if (stat.isFIFO()) return 'a FIFO'
  if (stat.isCharacterDevice()) return 'a character device'
  if (stat.isBlockDevice()) return 'a block device'
  if (stat.isSocket()) return 'a socket'
  return null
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

/** When a process began, in clock ticks after boot; null when there is no such process. */
function startOf(pid) {
  try {
    // The name in brackets may hold spaces and brackets itself: the fields after it count from its end.
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8')
    return stat.slice(stat.lastIndexOf(')') + 2).split(' ')[19] ?? null
  } catch {
    return null
  }
}

/**
 * Claims `file` for this process, through a file beside it that names the process by its id and
 * start (a claim left by a sandbox that was killed, or whose id now belongs to another process,
 * is taken over). Throws, with the message to show, while another running sandbox holds it;
 * answers how to let it go again.
 */
export function claimStateFile(file, pid = process.pid) {
  const claim = `${file}.lock`
  const mine = JSON.stringify({ pid, start: startOf(pid) })
  fs.mkdirSync(path.dirname(file), { recursive: true, mode: 0o700 })
  // Written whole under a name of its own, then linked into place: a claim is never seen half written.
  const draft = `${claim}.${pid}.tmp`
  fs.writeFileSync(draft, mine, { mode: 0o600 })
  try {
    for (let attempt = 0; attempt < 2; attempt++) {
      try {
        fs.linkSync(draft, claim)
        return {
          release() {
            try {
              if (fs.readFileSync(claim, 'utf8') === mine) fs.rmSync(claim, { force: true })
            } catch {} // gone already
          },
        }
      } catch (e) {
        if (e.code !== 'EEXIST') throw e
      }
      let holder = null
      try {
        holder = JSON.parse(fs.readFileSync(claim, 'utf8'))
      } catch {}
      if (holder && holder.start !== null && startOf(holder.pid) === holder.start) {
        throw new Error(
          `sandbox: the state file ${file} is in use by the sandbox of process ${holder.pid}; ` +
            'end that one first, or give this one a file of its own with SANDBOX_STATE_FILE',
        )
      }
      fs.rmSync(claim, { force: true }) // left by a sandbox that is gone
    }
    throw new Error(`sandbox: the state file ${file} is claimed by another sandbox starting at the same time`)
  } finally {
    fs.rmSync(draft, { force: true })
  }
}
