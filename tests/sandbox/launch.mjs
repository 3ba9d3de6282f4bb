// The sandbox's command line as its own tests start it: on a free port, with a state file of the
// test's (never the user's), its output collected.
import { spawn } from 'node:child_process'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { fileURLToPath } from 'node:url'

const server = path.join(path.dirname(fileURLToPath(import.meta.url)), 'server.mjs')

/** A folder of the test's own for state files; removed by `remove`. */
export function tempFolder() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'sandbox-test-'))
  return { dir, remove: () => fs.rmSync(dir, { recursive: true, force: true }) }
}

/**
 * Starts the sandbox with `stateFile` (a new file in a folder of its own when none is given) and
 * `args`; answers its base, token file, state file, what it wrote to stderr, and how to stop it.
 */
export async function start({ stateFile, args = [] } = {}) {
  const own = stateFile ? null : tempFolder()
  const file = stateFile ?? path.join(own.dir, 'state.json')
  const child = spawn('node', [server, ...args, '0'], {
    stdio: ['ignore', 'pipe', 'pipe'],
    env: { ...process.env, SANDBOX_STATE_FILE: file },
  })
  let out = ''
  let err = ''
  child.stderr.on('data', (d) => (err += d))
  const base = await new Promise((resolve, reject) => {
    child.stdout.on('data', (d) => {
      out += d
      const m = out.match(/sandbox listening on (\S+)/)
      if (m) resolve(m[1])
    })
    child.on('exit', (code) => reject(new Error(`the sandbox ended with ${code}: ${out}${err}`)))
  })
  const tokenFile = out.match(/sandbox test token in (\S+)/)[1]
  return {
    base,
    tokenFile,
    stateFile: file,
    child,
    stderr: () => err,
    stop: async () => {
      if (child.exitCode === null) await new Promise((r) => { child.once('exit', r); child.kill('SIGTERM') })
      own?.remove()
    },
  }
}
