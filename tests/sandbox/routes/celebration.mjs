// The end of a session (summary, completion, actual score), the leaderboard, achievements, the
// music library with its files, and referrals. Completing a session may unlock an achievement,
// pushed on the user's achievement channel; while a celebration is open the other participants'
// reactions arrive on the user's celebrate channel.
import fs from 'node:fs'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { byId } from '../util.mjs'

const here = path.dirname(fileURLToPath(import.meta.url))
/** Made by scripts/deps/40-sandbox-tracks. */
export const TRACK_DIR = path.resolve(here, '../media/tracks')
const CHUNK = 32 * 1024
const CHUNK_PAUSE_MS = 15
const PER_PAGE = 8
const EMAIL = /^[^\s@]+@[^\s@]+\.[^\s@]+$/

const monthOf = (ms) => new Date(ms).toISOString().slice(0, 7)

export function routes(sandbox) {
  const { db, push } = sandbox
  const me = () => db.productUser.user_id

  const participation = (pid) => byId(db.participations, pid)

  /** A seeded case, or the figures of a real participation. */
  function summaryOf(pid) {
    const seeded = db.celebrationCases[pid]
    if (seeded) {
      const { refuse, ...summary } = seeded
      return summary
    }
    const p = participation(pid)
    return p ? participationSummary(p) : null
  }

  /**
   * The figures of a participation. Its points are kept when it is completed: from then on its
   * summary, its history row and the user's total all count those, whatever changes later.
   */
  function participationSummary(p) {
    const tasks = db.tasks
      .filter((t) => String(t.session_id) === String(p.session_id) && (t.user_id ?? me()) === p.user_id)
      .map((t) => ({ id: t.id, context: t.context, is_completed: !!t.is_completed, is_old_task: !!t.is_old_task }))
    const slots = (p.presence_data ?? []).filter((v) => typeof v === 'number')
    const presence = slots.length ? Math.round((slots.reduce((a, b) => a + b, 0) / slots.length) * 100) / 100 : p.presence_score ?? 0
    const completed = tasks.filter((t) => t.is_completed).length
    return {
      task_completed: completed, task_committed: tasks.length, presence_score: presence,
      target_score: p.target_score ?? 8, points: p.points ?? completed * 10 + Math.round(presence / 10), tasks,
    }
  }
  // The history lists a completed participation with its points.
  sandbox.pointsOf = (p) => participationSummary(p).points

  // The others in the session cheer the user on a moment after the celebration opens.
  function cheer(pid) {
    const p = participation(pid)
    const others = p ? db.participations.filter((x) => x.session_id === p.session_id && x.user_id !== me()) : []
    const from = others.length ? others.map((x) => db.people[x.user_id]).filter(Boolean) : [db.people[7002]]
    from.slice(0, 2).forEach((person, i) => {
      setTimeout(() => push(`private-celebrate.user.${me()}`, 'reaction.received', {
        reaction: ['heart', 'fire'][i], avatar: person.avatar ?? '', initial: (person.name ?? '?').charAt(0).toUpperCase(),
      }), 1500 + i * 900).unref()
    })
  }

  /** Unlocks what the user's progress has reached and announces each newly unlocked one. */
  function unlockReached() {
    const progress = db.achievementProgress
    for (const a of db.achievements) {
      if (a.is_unlocked || a.unlocked || a.isUnlocked || !a.id.startsWith('att-')) continue
      a.progress = progress.sessions
      if (a.progress < a.target) continue
      a.is_unlocked = true
      a.unlocked_at = new Date().toISOString()
      push(`private-user.${me()}.achievements`, 'achievement.unlocked', {
        id: a.id, title: a.title, description: a.description, category: a.category, has_badge: a.has_badge,
        badge_tier: a.badge_tier, badge_name: a.badge_name, unlocked_at: a.unlocked_at,
      })
    }
  }

  function stats() {
    const unlocked = (a) => !!(a.is_unlocked || a.unlocked || a.isUnlocked)
    const list = db.achievements
    const badges = list.filter((a) => a.has_badge)
    return {
      total_achievements: list.length,
      unlocked_count: list.filter(unlocked).length,
      overall_progress: Math.round((list.filter(unlocked).length / list.length) * 100),
      total_badges: badges.length,
      badges_earned: badges.filter(unlocked).length,
    }
  }

  /** The leaderboard of one type and period: people with a count, best first. */
  function board(type, period, date) {
    let key = period === 'week' ? 'week' : period === 'month' ? 'month' : 'all_time'
    if (period === 'month' && date) {
      const now = Date.now()
      const last = monthOf(new Date(new Date(now).setUTCDate(0)).getTime())
      key = date === monthOf(now) ? 'month' : date === last ? 'last_month' : null
    }
    if (!key) return []
    return db.leaderboard
      .map((p) => ({ ...p, count: p[key][type === 'tasks' ? 'tasks' : 'sessions'] }))
      .filter((p) => p.count > 0)
      .sort((a, b) => b.count - a.count)
      .map(({ all_time, month, week, last_month, ...row }, i) => ({ ...row, rank: i + 1 }))
  }

  // Other areas push reactions when someone reacts during a session.
  sandbox.pushReaction = (participantId, reaction, fromUserId) => {
    const p = participation(participantId)
    if (!p) return
    const from = db.people[fromUserId] ?? { name: 'Someone', avatar: '' }
    push(`private-celebrate.user.${p.user_id}`, 'reaction.received', {
      reaction, avatar: from.avatar ?? '', initial: (from.name ?? '?').charAt(0).toUpperCase(),
    })
  }

  return [
    ['GET', /^\/api\/v1\/scores\/(\d+)\/summary$/, ({ params: [pid] }) => {
      const summary = summaryOf(pid)
      if (!summary) return [404, { message: 'Participation not found.' }]
      cheer(pid)
      return [200, { data: summary }]
    }],
    ['PUT', /^\/api\/v1\/scores\/(\d+)\/complete$/, ({ params: [pid] }) => {
      const p = participation(pid)
      if (!p && !db.celebrationCases[pid]) return [404, { message: 'Participation not found.' }]
      if (db.celebrationCases[pid]?.refuse) return [422, { message: 'This session cannot be completed yet.' }]
      if (p && !p.is_finished) {
        p.points = participationSummary(p).points
        db.productUser.ffs = (Number(db.productUser.ffs) || 0) + p.points
        p.is_finished = true
        p.phase = 'celebrate'
      }
      db.achievementProgress.sessions += 1
      unlockReached()
      return [200, { data: null, message: 'Session completed.' }]
    }],
    ['PUT', /^\/api\/v1\/scores\/(\d+)\/actual$/, ({ params: [pid], body }) => {
      const score = Number(body.score)
      if (!Number.isFinite(score) || score < 1 || score > 10) return [422, { message: 'The score must be between 1 and 10.' }]
      const p = participation(pid)
      if (p) p.actual_score = score
      return [200, { data: null }]
    }],
    ['GET', /^\/api\/v1\/user\/achievements$/, () => [200, { data: { achievements: db.achievements, stats: stats() } }]],
    ['GET', /^\/api\/v1\/ranking$/, ({ query }) => {
      const type = query.get('type') ?? 'sessions'
      const rows = board(type, query.get('period') ?? 'all_time', query.get('date'))
      const lastPage = Math.max(1, Math.ceil(rows.length / PER_PAGE))
      const page = Math.min(Math.max(1, Number(query.get('page')) || 1), lastPage)
      const mine = rows.find((r) => r.user_id === db.accountUser.id) ?? null
      return [200, {
        data: rows.slice((page - 1) * PER_PAGE, page * PER_PAGE),
        meta: { pagination: { current_page: page, last_page: lastPage, per_page: PER_PAGE, total: rows.length }, ranking: mine },
      }]
    }],
    ['GET', /^\/api\/v1\/ranking\/achievement_earned$/, () => [200, { data: { achievement_earned: stats().unlocked_count } }]],
    ['GET', /^\/api\/v1\/referral$/, () => [200, { data: { referral_code: db.referralCode } }]],
    ['POST', /^\/api\/v1\/referral\/invite$/, ({ body }) => {
      const emails = Array.isArray(body.emails) ? body.emails : []
      if (!emails.length) return [422, { message: 'The emails field is required.' }]
      const bad = emails.find((e) => typeof e !== 'string' || !EMAIL.test(e))
      if (bad !== undefined) return [422, { message: `${bad} is not a valid email address.` }]
      db.invitations.push(...emails)
      return [200, { data: null, message: 'Invitations sent.' }]
    }],
    ['GET', /^\/api\/v1\/tracks$/, () => [200, { data: db.tracks }]],
    ['POST', /^\/api\/v1\/track\/(\d+)$/, ({ params: [id], base }) => {
      const track = byId(db.tracks, id)
      if (!track) return [404, { message: 'Track not found.' }]
      return [200, { data: { url: `${base}/files/tracks/${encodeURIComponent(track.filename)}?v=1` } }]
    }],
    // The file itself, in pieces, so that the download's progress can be followed.
    ['GET', /^\/files\/tracks\/([\w.-]+\.wav)$/, async ({ params: [name], res }) => {
      const file = path.join(TRACK_DIR, name)
      if (!fs.existsSync(file)) {
        res.writeHead(404, { 'Content-Type': 'text/plain' })
        // Answered here: a value returned from a route would be sent as a second reply.
        res.end(`track file missing: ${name} (scripts/deps/40-sandbox-tracks makes it)`)
        return
      }
      const bytes = fs.readFileSync(file)
      res.writeHead(200, { 'Content-Type': 'audio/wav', 'Content-Length': bytes.length, 'Access-Control-Allow-Origin': '*' })
      for (let at = 0; at < bytes.length; at += CHUNK) {
        if (!res.write(bytes.subarray(at, at + CHUNK))) await new Promise((r) => res.once('drain', r))
        await new Promise((r) => setTimeout(r, CHUNK_PAUSE_MS))
      }
      res.end()
    }, { public: true }],
  ]
}
