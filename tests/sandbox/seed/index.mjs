// Demo data of the sandbox: each area seeds its own part of one database.
import { seed as auth } from './auth.mjs'
import { seed as account } from './account.mjs'
import { seed as sessions } from './sessions.mjs'
import { seed as focus } from './focus.mjs'
import { seed as celebration } from './celebration.mjs'
import { seed as plavex } from './plavex.mjs'

export { DEMO_TOKEN } from './auth.mjs'

/** A fresh database; `now` (ms) anchors every seeded time. */
export function seed(now = Date.now()) {
  const db = auth(now)
  for (const part of [account, sessions, focus, celebration, plavex]) Object.assign(db, part(now, db))
  return db
}
