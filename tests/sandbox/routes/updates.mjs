// The update feed: a signed package published through a test control.
import { execFileSync } from 'node:child_process'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'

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

export function routes() {
  let update = null // { version, notes, url, signature, package } or null
  return [
    // {version, notes?, files?: {name: text}} makes and signs a package; `url` and `signature`
    // replace what the feed names; {} removes the update.
    ['POST', /^\/__test\/update$/, ({ body: b }) => {
      update = b.version ? { ...b } : null
      if (update && !update.url) {
        try {
          const built = buildUpdatePackage(update.version, update.files)
          update.package = built.bytes
          update.signature ??= built.signature
        } catch (e) {
          update = null
          return [500, { message: `cannot sign the update package: ${e.message}` }]
        }
      }
      return [200, { update: update && { version: update.version, signature: update.signature ?? '' } }]
    }, { public: true }],
    ['GET', /^\/updates\/latest\.json$/, ({ base }) => {
      if (!update) return [204, {}]
      return [200, {
        version: update.version,
        notes: update.notes ?? 'Sandbox update',
        pub_date: new Date().toISOString(),
        platforms: { 'linux-x86_64': { url: update.url ?? `${base}/files/update-${update.version}.tar.gz`, signature: update.signature ?? '' } },
      }]
    }, { public: true }],
    ['GET', /^\/files\/update-(.+)\.tar\.gz$/, ({ params: [version], res }) => {
      if (!update?.package || version !== update.version) return [404, { message: 'No such update package' }]
      res.writeHead(200, { 'Content-Type': 'application/gzip', 'Content-Length': update.package.length })
      res.end(update.package)
    }, { public: true }],
  ]
}
