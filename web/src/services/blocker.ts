// Turning the website blocker on for a session and off again: the domain list, the certificate,
// the PAC server, the intercepting proxy and the system proxy setting, in that order.
import { errorText } from '@/platform'
import {
  disableProxy,
  enableProxy,
  generateNewKeypair,
  isPacServerRunning,
  startMitm,
  startPacServer,
  stopMitm,
  stopPacServer,
} from '@/platform/commands'

export const PAC_PORT = 50001
export const MITM_PORT = 50000
/** The certificate request may not hold the session's start longer than this. */
export const KEYPAIR_WAIT_MS = 20_000
/** The longest name a certificate's common name holds. */
const MAX_COMMON_NAME = 64

/**
 * Each address without its scheme and one trailing "/", in a bare form and a "www." form, bare
 * form first; duplicates dropped, the first keeping its place. A path after the host stays.
 */
export function expandBlockedDomains(addresses: readonly string[]): string[] {
  const out: string[] = []
  for (const address of addresses) {
    let name = String(address ?? '')
    if (name.startsWith('https://')) name = name.slice(8)
    else if (name.startsWith('http://')) name = name.slice(7)
    if (name.endsWith('/')) name = name.slice(0, -1)
    const bare = name.startsWith('www.') ? name.slice(4) : name
    for (const d of [bare, `www.${bare}`]) if (!out.includes(d)) out.push(d)
  }
  return out
}

/** Whether a name can head a certificate request: a plain host name of at most 64 characters. */
export function isValidHost(name: string): boolean {
  if (name.length === 0 || name.length > MAX_COMMON_NAME) return false
  const label = '[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?'
  return new RegExp(`^${label}(?:\\.${label})+$`, 'i').test(name)
}

/**
 * The domain list of a participation's blocked sites. Blank entries are dropped (they would give
 * an empty name and a lone "www."), and the first valid host name goes first: the certificate
 * request is named after the first entry and fails on an empty or over-long one.
 */
export function blockerDomains(addresses: readonly string[] | null | undefined): string[] {
  const given = (addresses ?? []).map((a) => String(a ?? '').trim()).filter((a) => a.replace(/^https?:\/\//, '').replace(/\/$/, '') !== '')
  const domains = expandBlockedDomains(given)
  const first = domains.findIndex(isValidHost)
  if (first > 0) domains.unshift(...domains.splice(first, 1))
  return domains
}

/** Waits for a promise at most `ms`; answers whether it settled in time. */
function settleWithin(promise: Promise<unknown>, ms: number): Promise<{ ok: true } | { ok: false; error: unknown }> {
  return new Promise((resolve) => {
    const timer = setTimeout(() => resolve({ ok: false, error: `no answer within ${ms / 1000} s` }), ms)
    promise.then(
      () => (clearTimeout(timer), resolve({ ok: true })),
      (error) => (clearTimeout(timer), resolve({ ok: false, error })),
    )
  })
}

/**
 * Starts blocking the given addresses. A refused `is_pac_server_running` or `stop_pac_server`
 * rejects; the other steps only log their failures.
 */
export async function initiateBlocker(addresses: readonly string[] | null | undefined): Promise<void> {
  const domains = blockerDomains(addresses)
  if (await isPacServerRunning()) await stopPacServer()
  const issued = await settleWithin(generateNewKeypair(domains), KEYPAIR_WAIT_MS)
  if (!issued.ok) console.error('[initiateBlocker] generate_new_keypair failed:', issued.error)
  const branches: [string, Promise<unknown>][] = [
    ['start_pac_server', startPacServer(PAC_PORT, MITM_PORT, domains)],
    ['start_mitm', startMitm(domains)],
    ['enable_proxy', disableProxy().then(() => enableProxy(PAC_PORT))],
  ]
  const settled = await Promise.allSettled(branches.map(([, p]) => p))
  settled.forEach((r, i) => {
    if (r.status === 'rejected') console.error(`[initiateBlocker] ${branches[i][0]} failed:`, r.reason)
  })
}

/**
 * Turns blocking off: every step runs whatever the others answer, so a refused one cannot leave
 * the system proxy pointing at us. Rejects with the texts of the steps that failed, together.
 */
export async function stopBlocker(): Promise<void> {
  const failures: string[] = []
  for (const [name, step] of [
    ['stop_pac_server', stopPacServer],
    ['stop_mitm', stopMitm],
    ['disable_proxy', disableProxy],
  ] as const) {
    try {
      await step()
    } catch (e) {
      failures.push(`${name}: ${errorText(e)}`)
    }
  }
  if (failures.length) throw failures.join('; ')
}
