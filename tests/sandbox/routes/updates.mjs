// The update feed: a signed package published through a test control.
import { execFileSync } from 'node:child_process'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'

// The update-signing key that scripts/deps/30-update-key made on this machine; a development build
// trusts its public half.
const UPDATE_KEY_DIR = process.env.SANDBOX_UPDATE_KEY_DIR ?? '/opt/velmora-deps/update-key'

// An update package as the program installs it: a tar.gz of the installation folder's content,
// only a `velmora` script that prints its version, signed with minisign for that version. The
// sandbox signs only what it made itself. Answers the package's bytes and the base64 of its
// signature file, as the feed carries it.
function buildUpdatePackage(version) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'sandbox-update-'))
  try {
    const root = path.join(dir, 'root')
    fs.mkdirSync(root)
    fs.writeFileSync(path.join(root, 'velmora'), `#!/bin/sh\necho "Velmora ${version}"\n`, { mode: 0o755 })
    const pkg = path.join(dir, `velmora-${version}.tar.gz`)
    execFileSync('tar', ['-czf', pkg, '-C', root, '.'])
    execFileSync('minisign', ['-S', '-s', path.join(UPDATE_KEY_DIR, 'minisign.key'), '-m', pkg,
      '-t', `timestamp:${Math.floor(Date.now() / 1000)}\tfile:velmora-${version}.tar.gz`], { stdio: 'pipe' })
    return { bytes: fs.readFileSync(pkg), signature: fs.readFileSync(`${pkg}.minisig`).toString('base64') }
  } finally {
    fs.rmSync(dir, { recursive: true, force: true })
  }
}

const VERSION = /^\d+\.\d+\.\d+(?:-[0-9A-Za-z.-]+)?$/

export function routes() {
  let update = null // { version, notes, url, signature, package } or null
  return [
    // A test control. {version, notes?} makes and signs a package for that version; `url` and
    // `signature` replace what the feed names (the sandbox serves no package then); `tamper`
    // changes a byte of the package after it was signed; {} removes the update.
    ['POST', /^\/__test\/update$/, ({ body: b }) => {
      if (!b.version) {
        update = null
        return [200, { update: null }]
      }
      if (typeof b.version !== 'string' || !VERSION.test(b.version)) return [422, { message: 'version must be a version number' }]
      update = { version: b.version, notes: b.notes, url: b.url, signature: b.signature }
      if (!update.url) {
        try {
          const built = buildUpdatePackage(update.version)
          update.package = built.bytes
          if (b.tamper) update.package[update.package.length >> 1] ^= 0x20
          update.signature ??= built.signature
        } catch (e) {
          update = null
          return [500, { message: `cannot sign the update package: ${e.message}` }]
        }
      }
      return [200, { update: { version: update.version, signature: update.signature ?? '' } }]
    }, { control: true }],
    ['GET', /^\/updates\/latest\.json$/, ({ base }) => {
      if (!update) return [204, {}]
      const platform = { url: update.url ?? `${base}/files/update-${update.version}.tar.gz`, signature: update.signature ?? '' }
      if (update.package) platform.size = update.package.length
      return [200, {
        version: update.version,
        notes: update.notes ?? 'Sandbox update',
        pub_date: new Date().toISOString(),
        platforms: { 'linux-x86_64': platform },
      }]
    }, { public: true }],
    ['GET', /^\/files\/update-(.+)\.tar\.gz$/, ({ params: [version], res }) => {
      if (!update?.package || version !== update.version) return [404, { message: 'No such update package' }]
      res.writeHead(200, { 'Content-Type': 'application/gzip', 'Content-Length': update.package.length })
      res.end(update.package)
    }, { public: true }],
  ]
}
