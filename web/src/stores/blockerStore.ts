import { defineStore } from 'pinia'
import { ref, type Ref } from 'vue'
import { errorText, type Unlisten } from '@/platform'
import { mitmServerRunning, pacServerRunning, proxyStatusChanged } from '@/platform/events'
import {
  checkProxyStatus,
  disableProxy,
  enableProxy,
  generateNewKeypair,
  isMitmServerRunning,
  isPacServerRunning,
  startMitm,
  startPacServer,
  stopMitm,
  stopPacServer,
} from '@/platform/commands'
import { MITM_PORT, PAC_PORT, blockerDomains } from '@/lib/blocker'

/** The certificate request may not hold a session's start longer than this. */
export const KEYPAIR_WAIT_MS = 20_000

type Part = 'pac' | 'mitm' | 'proxy'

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

// The website blocker as this window knows it: whether the PAC server, the intercepting proxy and
// the system proxy setting are on, and whether the block a session asked for failed. It is the
// one caller of the blocker's commands, so every start uses the ports the blocker listens on: the
// session page, the celebration and the sign-out turn a session's block on and off here, the title
// bar's shield reads the three parts, and the developer page switches them one by one.
export const useBlockerStore = defineStore('blockerStore', () => {
  const pac = ref(false)
  const mitm = ref(false)
  const proxy = ref(false)
  /** The three parts' first answers are in. */
  const loaded = ref(false)
  /**
   * The block that a session asked for is not in place: a step of its start was refused, or a part
   * it started went down (a port another program holds, a listener that ended).
   */
  const failed = ref(false)

  const parts: Record<Part, Ref<boolean>> = { pac, mitm, proxy }
  // The parts a session's block has started and not stopped since: one of them going down is a
  // failure. A query's answer is not: the core reports a server that is still binding as not running.
  const started: Record<Part, boolean> = { pac: false, mitm: false, proxy: false }
  const queries: Record<Part, number> = { pac: 0, mitm: 0, proxy: 0 }

  function heard(part: Part, on: boolean) {
    parts[part].value = on
    if (on || !started[part] || queries[part] > 0) return
    started[part] = false
    failed.value = true
  }

  // The status events are heard while anyone follows them: the shield while it is shown, a
  // session's block while it is on.
  let followers = 0
  let listening: Unlisten[] = []
  function follow(): Unlisten {
    if (followers++ === 0)
      listening = [
        pacServerRunning.listen((on) => heard('pac', on === true)),
        mitmServerRunning.listen((on) => heard('mitm', on === true)),
        proxyStatusChanged.listen((on) => heard('proxy', on === true)),
      ]
    let done = false
    return () => {
      if (done) return
      done = true
      if (--followers > 0) return
      listening.forEach((stop) => stop())
      listening = []
    }
  }

  /** Asks the core after one part; its answer (and the event it sends with it) is the part's state. */
  async function query(part: Part, ask: () => Promise<boolean>): Promise<boolean> {
    queries[part]++
    try {
      const on = (await ask()) === true
      parts[part].value = on
      return on
    } finally {
      queries[part]--
    }
  }

  /**
   * Asks after the three parts at once and takes each answer that comes; a refused question leaves
   * its part as it was. Answers what came.
   */
  async function refresh(): Promise<Partial<Record<Part, boolean>>> {
    const asked = await Promise.allSettled([
      query('pac', isPacServerRunning),
      query('mitm', isMitmServerRunning),
      query('proxy', checkProxyStatus),
    ])
    loaded.value = true
    const answers: Partial<Record<Part, boolean>> = {}
    ;(['pac', 'mitm', 'proxy'] as const).forEach((part, i) => {
      const a = asked[i]
      if (a.status === 'fulfilled') answers[part] = a.value
    })
    return answers
  }

  // ---- a session's block ---------------------------------------------------------------------

  let blockFollowed: Unlisten | null = null
  // Each start and each stop begins a new run: a start whose run a stop has ended starts nothing more.
  let run = 0

  /**
   * Starts blocking the given addresses: a PAC server still running is stopped first, the
   * certificate is asked for (at most KEYPAIR_WAIT_MS), then the PAC server, the intercepting proxy
   * and the system proxy setting start together. A refused `is_pac_server_running` or
   * `stop_pac_server` rejects; the other steps log their refusals. Every failure marks the block
   * `failed`. A stop while it waits (the page left meanwhile) ends it there: nothing is switched
   * on after the stop has switched it off.
   */
  async function start(addresses: readonly string[] | null | undefined): Promise<void> {
    const mine = ++run
    const current = () => mine === run
    failed.value = false
    started.pac = started.mitm = started.proxy = false
    blockFollowed ??= follow()
    const domains = blockerDomains(addresses)
    try {
      if ((await query('pac', isPacServerRunning)) && current()) await stopPacServer()
    } catch (e) {
      if (current()) failed.value = true
      throw e
    }
    if (!current()) return
    const issued = await settleWithin(generateNewKeypair(domains), KEYPAIR_WAIT_MS)
    if (!issued.ok) console.error('[initiateBlocker] generate_new_keypair failed:', issued.error)
    if (!current()) return
    started.pac = started.mitm = true
    const branches: [string, Promise<unknown>][] = [
      ['start_pac_server', startPacServer(PAC_PORT, MITM_PORT, domains)],
      ['start_mitm', startMitm(domains)],
      [
        'enable_proxy',
        disableProxy().then(() => {
          if (!current()) return
          started.proxy = true
          return enableProxy(PAC_PORT)
        }),
      ],
    ]
    const settled = await Promise.allSettled(branches.map(([, p]) => p))
    settled.forEach((r, i) => {
      if (r.status === 'fulfilled') return
      console.error(`[initiateBlocker] ${branches[i][0]} failed:`, r.reason)
      if (current()) failed.value = true
    })
  }

  /**
   * Turns blocking off: every step runs whatever the others answer, so a refused one cannot leave
   * the system proxy pointing at us. Rejects with the texts of the steps that failed, together.
   */
  async function stop(): Promise<void> {
    run++
    started.pac = started.mitm = started.proxy = false
    blockFollowed?.()
    blockFollowed = null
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

  // ---- the parts one by one (the developer page) ------------------------------------------------

  /** Asks for a certificate for the domains. */
  const issueCertificate = (domains: string[]) => generateNewKeypair(domains)
  /** Points the system proxy setting at the PAC server, or removes it. */
  const setProxy = (on: boolean) => (on ? enableProxy(PAC_PORT) : disableProxy())
  /** Starts the PAC server for the domains, or stops it. */
  const setPac = (on: boolean, domains: string[]) => (on ? startPacServer(PAC_PORT, MITM_PORT, domains) : stopPacServer())
  /** Starts the intercepting proxy for the domains once their certificate is issued, or stops it. */
  async function setMitm(on: boolean, domains: string[]): Promise<void> {
    if (on) {
      await generateNewKeypair(domains)
      await startMitm(domains)
    } else {
      await stopMitm()
    }
  }

  return { pac, mitm, proxy, loaded, failed, follow, refresh, start, stop, issueCertificate, setProxy, setPac, setMitm }
})
