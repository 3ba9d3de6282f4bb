// Focus sessions: the list with its filters, one session with the user's participation, create
// (refused with the server's time when the start has passed), edit, delete, participants, join
// and booking. A waiting session starts at its start time, whether or not a request comes then,
// and its start is pushed as `session.started` on the `session` channel; joining pushes
// `participant.joined` on the session's own channel.
import { byId } from '../util.mjs'

const MINUTE = 60_000
// A timer holds at most about 24.8 days; a start further away is looked at again after a day.
const LONGEST_WAIT_MS = 24 * 60 * MINUTE

/** "h:mm AM" of an instant in a time zone. */
function clock(ms, zone) {
  return new Intl.DateTimeFormat('en-US', { timeZone: zone, hour: 'numeric', minute: '2-digit', hour12: true }).format(new Date(ms))
}

/** "YYYY-MM-DD" of an instant in a time zone. */
function dayOf(ms, zone) {
  return new Intl.DateTimeFormat('en-CA', { timeZone: zone, year: 'numeric', month: '2-digit', day: '2-digit' }).format(new Date(ms))
}

/** The instant of a form's "YYYY-MM-DD +hh:mm" day and "h:mm AM" time; NaN when either does not parse. */
export function startOf(schedule, time) {
  const d = /^(\d{4}-\d{2}-\d{2})(?:\s+([+-]\d{2}:\d{2}))?$/.exec(String(schedule ?? '').trim())
  const t = /^(\d{1,2}):(\d{2})\s*([AaPp][Mm])$/.exec(String(time ?? '').trim())
  if (!d || !t) return NaN
  const hour = (Number(t[1]) % 12) + (t[3].toUpperCase() === 'PM' ? 12 : 0)
  return Date.parse(`${d[1]}T${String(hour).padStart(2, '0')}:${t[2]}:00${d[2] ?? 'Z'}`)
}

/** The letter an avatar without a picture shows. */
const initial = (name) => (name ?? '').trim().charAt(0).toUpperCase()

export function routes(sandbox) {
  const { db, push } = sandbox
  let refuseNext = null // { status, message, serverOffsetMs } for the next create
  const me = () => db.productUser.user_id
  const zone = () => db.productUser.timezone || 'UTC'
  const person = (id) => {
    const p = db.people[id] ?? { id, name: `User ${id}`, avatar: '' }
    return { id: p.id, name: p.name, avatar: p.avatar ?? '', initial: initial(p.name) }
  }
  const endOf = (s) => s.start + s.duration * MINUTE
  const participationsOf = (s) => db.participations.filter((p) => p.session_id === s.id)
  const mine = (s) => participationsOf(s).find((p) => p.user_id === me())

  // Sessions start and end by the clock; a start is announced on the `session` channel.
  function advance(now = Date.now()) {
    for (const s of db.sessions) {
      if (s.status === 'waiting' && s.start <= now) startSession(s, now)
      if (s.status === 'ongoing' && endOf(s) <= now) s.status = 'ended'
    }
    armStarts(now)
  }

  // One timer per waiting session, set for its start; a session that has gone, started another way
  // or moved gets its timer cleared or set again. None keeps the process alive, and all end with
  // the sandbox.
  const starts = new Map() // session id -> { at, timer }
  function armStarts(now = Date.now()) {
    const waiting = new Set()
    for (const s of db.sessions) {
      if (s.status !== 'waiting' || !Number.isFinite(s.start)) continue
      waiting.add(s.id)
      const armed = starts.get(s.id)
      if (armed?.at === s.start) continue
      if (armed) clearTimeout(armed.timer)
      const timer = setTimeout(() => {
        starts.delete(s.id)
        advance()
        sandbox.persist()
      }, Math.min(Math.max(0, s.start - now), LONGEST_WAIT_MS))
      timer.unref()
      starts.set(s.id, { at: s.start, timer })
    }
    for (const [id, armed] of starts) {
      if (waiting.has(id)) continue
      clearTimeout(armed.timer)
      starts.delete(id)
    }
  }
  sandbox.onClose(() => {
    for (const { timer } of starts.values()) clearTimeout(timer)
    starts.clear()
  })
  function startSession(s, now = Date.now()) {
    s.status = 'ongoing'
    s.start = Math.min(s.start, now)
    push('private-session', 'session.started', { session: { id: s.id, name: s.name, status: 'ongoing' } })
  }

  function view(s, now = Date.now()) {
    const p = mine(s)
    const running = s.status === 'ongoing'
    return {
      id: s.id, name: s.name, type: s.type, status: s.status, duration: s.duration,
      schedule: new Date(s.start).toISOString(),
      time_start: clock(s.start, zone()), time_end: clock(endOf(s), zone()),
      time_left: running ? Math.max(0, Math.round((endOf(s) - now) / 1000)) : null,
      time_lapsed: running ? Math.max(0, Math.round((now - s.start) / 1000)) : null,
      is_public: s.is_public, is_recurring: s.is_recurring, recurrence: s.recurrence,
      participants: participationsOf(s).map((x) => person(x.user_id)),
      booked: s.status === 'ended' ? [] : s.booked_ids.map(person),
      created_by: person(s.owner_id).name, creator_avatar: person(s.owner_id).avatar,
      created_at: new Date(s.created_at).toISOString(),
      registered: s.booked_ids.includes(me()),
      is_owner: s.owner_id === me(),
      external: s.external,
      is_user_completed: !!p?.is_finished,
      user_participant_id: p?.id ?? null,
      utc: { start_date: new Date(s.start).toISOString(), end_date: new Date(endOf(s)).toISOString() },
    }
  }

  function participationView(s, p, now = Date.now()) {
    if (!p) return null
    const ends = s.type === 'standard' ? endOf(s) : p.joined_at + p.duration * MINUTE
    return {
      id: p.id, session_ends: new Date(ends).toISOString(), time_left: Math.max(0, Math.round((ends - now) / 1000)),
      time_end: clock(ends, zone()), joined_at: clock(p.joined_at, zone()), duration: p.duration,
      website_blocker_enabled: !!p.website_blocker_enabled, website_blocked: p.website_blocked ?? [],
      snooze_slack: !!p.snooze_slack,
    }
  }

  function matches(s, q) {
    const v = view(s)
    const source = q.get('source') ?? 'user'
    const inIt = v.is_owner || v.registered || !!mine(s)
    if (source === 'user' && !inIt) return false
    if (source === 'organization' && (v.is_owner || !(s.is_public || v.registered))) return false
    const channel = q.get('channel')
    if (channel === 'public' && !s.is_public) return false
    if (channel === 'private' && s.is_public) return false
    const type = q.get('type')
    if (type && s.type !== type) return false
    if (q.get('completed') === '1') {
      if (!v.is_user_completed) return false
    } else if (v.is_user_completed) return false
    const keyword = (q.get('keyword') ?? '').trim().toLowerCase()
    if (keyword && !`${s.name} ${v.created_by}`.toLowerCase().includes(keyword)) return false
    const day = dayOf(s.start, zone())
    const from = q.get('day_start')
    const to = q.get('day_ends')
    if (from || to) return (!from || day >= from) && (!to || day < to)
    // Upcoming lists begin with the given day; running sessions stay whatever day they began.
    const date = q.get('date')
    if (date && q.get('completed') !== '1' && s.status !== 'ongoing' && day < date) return false
    return true
  }

  function activeMeta() {
    const p = db.participations.find((x) => x.user_id === me() && !x.is_finished && byId(db.sessions, x.session_id)?.status === 'ongoing')
    return p ? { active_session_id: p.session_id, is_finished: false, duration: p.duration } : { active_session_id: null }
  }

  // Other areas show sessions too (history, a participation's data).
  sandbox.sessionView = view

  const notFound = [404, { message: 'Session not found.' }]

  function join(s, body, now = Date.now()) {
    let p = mine(s)
    if (!p) {
      p = { id: Math.max(900, ...db.participations.map((x) => x.id)) + 1, session_id: s.id, user_id: me(), joined_at: now, phase: 'plan', is_finished: false, presence_score: 0 }
      db.participations.push(p)
      push(`private-session.${s.id}`, 'participant.joined', { participant: { ...person(me()), id: p.id, phase: p.phase, presence_score: 0, is_finished: false } })
    }
    Object.assign(p, {
      duration: s.type === 'standard' ? s.duration : Number(body.duration) || s.duration,
      website_blocker_enabled: !!body.website_blocker_enabled,
      website_blocked: body.website_blocker_enabled ? body.website_blocker?.urls ?? [] : [],
      snooze_slack: !!(body.snooze_enabled && body.snooze_apps?.slack),
    })
    if (!s.booked_ids.includes(me())) s.booked_ids.push(me())
    return p
  }

  // Sessions kept waiting from an earlier run start on time too, or at once when it has passed.
  armStarts()

  return [
    ['GET', /^\/api\/v1\/sessions$/, ({ query }) => {
      advance()
      const list = db.sessions.filter((s) => matches(s, query)).sort((a, b) => a.start - b.start)
      return [200, { data: list.map((s) => view(s)), meta: activeMeta() }]
    }],
    ['GET', /^\/api\/v1\/sessions\/(\d+)$/, ({ params: [id] }) => {
      advance()
      const s = byId(db.sessions, id)
      if (!s) return notFound
      const p = mine(s)
      const tasks = p ? db.tasks.filter((t) => String(t.session_id) === String(s.id) && (t.user_id ?? me()) === me()) : []
      return [200, { data: view(s), meta: { user_participation: participationView(s, p), tasks }, server_time: new Date().toISOString() }]
    }],
    ['POST', /^\/api\/v1\/sessions$/, ({ body }) => {
      const now = Date.now()
      if (refuseNext) {
        const r = refuseNext
        refuseNext = null
        return [r.status ?? 422, { message: r.message ?? 'The session could not be created.', server_time: new Date(now + (r.serverOffsetMs ?? 0)).toISOString() }]
      }
      if (!String(body.name ?? '').trim()) return [422, { message: 'The name field is required.' }]
      const start = startOf(body.schedule, body.time)
      if (!Number.isFinite(start)) return [422, { message: 'The schedule and time fields must name a start.' }]
      const startsNow = body.status === 'ongoing'
      if (!startsNow && start < now - MINUTE) {
        return [422, { message: 'The session start time has already passed.', server_time: new Date(now).toISOString() }]
      }
      const s = {
        id: Math.max(0, ...db.sessions.map((x) => x.id)) + 1,
        name: String(body.name).trim(), type: body.type === 'standard' ? 'standard' : 'drop-in', status: 'waiting',
        start: startsNow ? now : start, duration: Number(body.duration) || 60,
        is_public: body.is_public === false || body.is_public === 0 ? 0 : 1,
        is_recurring: body.is_recurring ? 1 : 0,
        recurrence: body.is_recurring ? {
          frequently: body.occurrence, start: body.recurring_start, end: body.recurring_ends, recurring_days: body.recurring_days ?? [],
          recurring_month_option: body.recurring_month_option, recurring_month_week_pos: body.recurring_month_week_pos,
          recurring_month_week_day: body.recurring_month_week_day, fallback_option: body.fallback_option,
        } : null,
        owner_id: me(), booked_ids: [], external: false, created_at: now,
        collaborator: body.collaborator ?? [], website_blocker: body.website_blocker, snooze_apps: body.snooze_apps,
      }
      db.sessions.push(s)
      push('private-session', 'session.created', { session: { id: s.id } })
      if (startsNow) {
        startSession(s, now)
        join(s, body, now)
      }
      armStarts(now)
      return [201, { data: view(s) }]
    }],
    ['PUT', /^\/api\/v1\/sessions\/(\d+)$/, ({ params: [id], body }) => {
      const s = byId(db.sessions, id)
      if (!s) return notFound
      if (s.owner_id !== me()) return [403, { message: 'Only the host can edit this session.' }]
      if (s.status !== 'waiting') return [422, { message: 'A session that has started cannot be edited.' }]
      if (body.name !== undefined && !String(body.name).trim()) return [422, { message: 'The name field is required.' }]
      const start = startOf(body.schedule, body.time)
      Object.assign(s, {
        name: body.name !== undefined ? String(body.name).trim() : s.name,
        duration: Number(body.duration) || s.duration,
        type: body.type ?? s.type,
        is_public: body.is_public === undefined ? s.is_public : body.is_public ? 1 : 0,
        start: Number.isFinite(start) ? start : s.start,
      })
      if (body.is_recurring !== undefined) {
        s.is_recurring = body.is_recurring ? 1 : 0
        s.recurrence = body.is_recurring ? {
          frequently: body.occurrence, start: body.recurring_start, end: body.recurring_ends, recurring_days: body.recurring_days ?? [],
          recurring_month_option: body.recurring_month_option, recurring_month_week_pos: body.recurring_month_week_pos,
          recurring_month_week_day: body.recurring_month_week_day, fallback_option: body.fallback_option,
        } : null
      }
      s.last_edit_mode = body.mode ?? 'one'
      armStarts()
      return [200, { data: view(s), message: 'Session updated.' }]
    }],
    ['DELETE', /^\/api\/v1\/sessions\/(\d+)$/, ({ params: [id], body }) => {
      const s = byId(db.sessions, id)
      if (!s) return notFound
      if (s.owner_id !== me()) return [403, { message: 'Only the host can delete this session.' }]
      if (s.status !== 'waiting') return [422, { message: 'A session that has started cannot be deleted.' }]
      db.sessions.splice(db.sessions.indexOf(s), 1)
      armStarts()
      const series = body.method === 'series'
      return [200, { data: null, message: series ? 'The session and its future occurrences have been deleted.' : 'The session has been deleted.' }]
    }],
    ['GET', /^\/api\/v1\/sessions\/(\d+)\/participants$/, ({ params: [id] }) => {
      const s = byId(db.sessions, id)
      if (!s) return notFound
      return [200, { data: participationsOf(s).map((p) => ({
        ...person(p.user_id), id: p.id, phase: p.phase, is_finished: p.is_finished, presence_score: p.presence_score,
        joined_at: clock(p.joined_at, zone()), tasks_committed: 0, tasks_completed: 0,
      })) }]
    }],
    ['POST', /^\/api\/v1\/sessions\/(\d+)\/participants$/, ({ params: [id], body }) => {
      advance()
      const s = byId(db.sessions, id)
      if (!s) return notFound
      if (s.status !== 'ongoing') return [422, { message: 'This session is not running.' }]
      const p = join(s, body)
      return [201, { data: participationView(s, p) }]
    }],
    ['PUT', /^\/api\/v1\/sessions\/(\d+)\/book$/, ({ params: [id] }) => {
      const s = byId(db.sessions, id)
      if (!s) return notFound
      if (s.status === 'ended') return [422, { message: 'This session has ended.' }]
      if (!s.booked_ids.includes(me())) s.booked_ids.push(me())
      return [200, { data: view(s) }]
    }],
    // Test controls: refuse the next create ({status, message, serverOffsetMs}); start a session now.
    ['POST', /^\/__test\/sessions\/refuse-next$/, ({ body }) => ((refuseNext = body), [200, { ok: true }]), { control: true }],
    ['POST', /^\/__test\/sessions\/(\d+)\/start$/, ({ params: [id] }) => {
      const s = byId(db.sessions, id)
      if (!s) return notFound
      startSession(s)
      armStarts()
      return [200, { data: view(s) }]
    }, { control: true }],
  ]
}
