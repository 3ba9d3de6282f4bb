// The website blocker's fixed ports and the domain list of a session's blocked sites. Which of the
// entries name a host is the core's to judge (it leaves out, with a log line, what names none):
// the list goes to it as the user gave it.

/** Where the PAC server listens, and what the system proxy setting points at. */
export const PAC_PORT = 50001
/** Where the intercepting proxy listens, and where the PAC file sends the blocked hosts. */
export const MITM_PORT = 50000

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

/**
 * The domain list of a participation's blocked sites. A blank entry is no address at all: left in,
 * it would give an empty name and a lone "www.", which the core reads as the host "www".
 */
export function blockerDomains(addresses: readonly string[] | null | undefined): string[] {
  const given = (addresses ?? [])
    .map((a) => String(a ?? '').trim())
    .filter((a) => a.replace(/^https?:\/\//, '').replace(/\/$/, '') !== '')
  return expandBlockedDomains(given)
}
