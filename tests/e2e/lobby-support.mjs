// What the lobby's browser tests share: a signed-in lobby page against the file's sandbox, and
// ways to watch its list requests.

/**
 * Runs `body` with the profile in a zone where it is now well inside the day (01:00 to 23:00):
 * in the last minutes before midnight a new form's start is already tomorrow, its day filled in.
 * Two zones nine hours apart always leave one of them there.
 */
export async function inDaytime(db, body) {
  const hour = (zone) => Number(new Intl.DateTimeFormat('en-GB', { timeZone: zone, hour: '2-digit', hourCycle: 'h23' }).format(new Date()))
  const was = db.productUser.timezone
  db.productUser.timezone = ['UTC', 'Asia/Tokyo'].find((zone) => hour(zone) >= 1 && hour(zone) < 23)
  try {
    return await body()
  } finally {
    db.productUser.timezone = was
  }
}

/** The helpers of one test file, over its environment (`sandbox`, `open`, `control`). */
export function lobbyKit({ sandbox, open, control }) {
  const db = sandbox.db
  const signedIn = {
    is_camera_allowed: true,
    corvanti_access_token: 'demo-access-token',
    user: db.accountUser,
    organization: { id: db.org.id, name: db.org.name },
    // The invitation dialog would otherwise open over the page 5 s after sign-in.
    invite_reminder_type: 'no-action',
  }
  // What a session blocks in preset mode: the server's sites of the preset categories.
  const PRESETS = ['social-media', 'gaming', 'communication', 'crypto', 'news', 'e-commerce']
  const presetUrls = () => db.websites.filter((w) => PRESETS.includes(w.category)).map((w) => w.url)
  /**
   * The lobby, signed in; `options.store` adds settings, `options.timezone` is the computer's zone,
   * `options.viewport` the page's size from the start (else 1280 by 860 once it has opened).
   */
  const lobby = async (options = {}) => {
    const { store, handlers, timezone, viewport, extra } = options
    const page = await open('/lobby', { store: { ...signedIn, ...(store ?? {}) }, handlers, timezone, viewport }, extra ?? '')
    if (!viewport) await page.setViewportSize({ width: 1280, height: 860 })
    await page.getByRole('heading', { name: 'My Sessions' }).waitFor()
    return page
  }
  const requests = async () => (await control('/__test/log').then((r) => r.json())).log
  /** The queries of the page's list requests from now on, in the order they were sent. */
  const listQueries = (page) => {
    const seen = []
    page.on('request', (r) => {
      const url = new URL(r.url())
      if (r.method() === 'GET' && url.pathname === '/api/v1/sessions') seen.push(url.searchParams)
    })
    return seen
  }
  /** The day `days` after today on the profile's clock, which the pages count sessions' days by. */
  const profileDay = (days = 0) =>
    new Intl.DateTimeFormat('en-CA', { timeZone: db.productUser.timezone, year: 'numeric', month: '2-digit', day: '2-digit' })
      .format(new Date(Date.now() + days * 86_400_000))
  /** Waits for the page's next list reply, then for what it shows. */
  const nextList = (page) => page.waitForResponse((r) => r.request().method() === 'GET' && new URL(r.url()).pathname === '/api/v1/sessions')
  return { db, signedIn, PRESETS, presetUrls, lobby, requests, listQueries, profileDay, nextList }
}
