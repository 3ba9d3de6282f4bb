// Signs the website blocker's certificate requests with the sandbox's certificate authority (made
// by scripts/deps/30-sandbox-ca). Only a request whose own signature holds is signed, and only as
// a server certificate for its DNS names: whatever else it asks for (a CA, other key uses) is not
// copied.
import { execFileSync } from 'node:child_process'
import crypto from 'node:crypto'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'

const CA_DIR = process.env.VELMORA_SANDBOX_CA_DIR ?? '/var/lib/velmora-sandbox-ca'
const DNS_NAME = /^[A-Za-z0-9*](?:[A-Za-z0-9.-]{0,251}[A-Za-z0-9])?$/

const openssl = (args, input) => execFileSync('openssl', args, { input, stdio: ['pipe', 'pipe', 'pipe'] }).toString()

/** {certificate} or {status, message}. */
export function signCsr(csrPem) {
  if (typeof csrPem !== 'string' || !csrPem.includes('BEGIN CERTIFICATE REQUEST')) return { status: 422, message: 'csr_pem must hold a certificate request.' }
  const caCert = path.join(CA_DIR, 'ca.crt')
  const caKey = path.join(CA_DIR, 'ca.key')
  try {
    fs.accessSync(caKey, fs.constants.R_OK)
  } catch {
    return { status: 503, message: 'The signing service is not available.' }
  }
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'sandbox-csr-'))
  try {
    const csr = path.join(dir, 'req.pem')
    fs.writeFileSync(csr, csrPem)
    try {
      openssl(['req', '-in', csr, '-noout', '-verify'])
    } catch {
      return { status: 422, message: 'The certificate request is not valid.' }
    }
    let names = []
    try {
      const text = openssl(['req', '-in', csr, '-noout', '-text'])
      const block = /X509v3 Subject Alternative Name:[^\n]*\n([^\n]*)/.exec(text)?.[1] ?? ''
      names = [...block.matchAll(/DNS:([^,\s]+)/g)].map((m) => m[1]).filter((n) => DNS_NAME.test(n))
    } catch {
      names = []
    }
    const ext = path.join(dir, 'ext.cnf')
    fs.writeFileSync(ext, [
      'basicConstraints=critical,CA:FALSE',
      'keyUsage=critical,digitalSignature,keyEncipherment',
      'extendedKeyUsage=serverAuth',
      'authorityKeyIdentifier=keyid',
      ...(names.length ? [`subjectAltName=${names.map((n) => `DNS:${n}`).join(',')}`] : []),
    ].join('\n'))
    const serial = `0x${crypto.randomBytes(15).toString('hex')}`
    const certificate = openssl(['x509', '-req', '-in', csr, '-CA', caCert, '-CAkey', caKey, '-set_serial', serial, '-days', '30', '-sha256', '-extfile', ext])
    return { certificate }
  } catch (e) {
    return { status: 500, message: `Signing failed: ${e.message}` }
  } finally {
    fs.rmSync(dir, { recursive: true, force: true })
  }
}
