// The focus session: tasks (the user's and a session's), scores during the session, reactions and
// the signing of the website blocker's certificate requests. Completing or adding a session task,
// changing phase and reporting presence push the matching events on the session's channel; a
// reaction is pushed to the receiver's celebration channel.
import { byId } from '../util.mjs'
import { signCsr } from '../signer.mjs'

const PHASES = ['plan', 'attack', 'celebrate']
const REACTIONS = ['heart', 'like', 'fire']

export function routes({ db, push }) {
  const me = () => db.productUser.user_id
  const person = (id) => db.people?.[id] ?? { id, name: `User ${id}`, avatar: '' }
  const sessionChannel = (sessionId) => `private-session.${sessionId}`
  const mineTasks = () => db.tasks.filter((t) => (t.user_id ?? me()) === me())
  const tasksOf = (sessionId) => db.tasks.filter((t) => String(t.session_id) === String(sessionId))
  const withOwner = (t) => ({ ...t, owner: person(t.user_id ?? me()).name, avatar: person(t.user_id ?? me()).avatar || null })
  const nextTaskId = () => Math.max(100, ...db.tasks.map((t) => t.id)) + 1
  const participationOf = (sessionId, userId) => db.participations.find((p) => String(p.session_id) === String(sessionId) && p.user_id === userId)

  /** Every participant's scores of a session, as the session channel announces them. */
  function scoresOf(sessionId) {
    return db.participations.filter((p) => String(p.session_id) === String(sessionId)).map((p) => {
      const tasks = tasksOf(sessionId).filter((t) => (t.user_id ?? me()) === p.user_id)
      return {
        id: p.id, phase: p.phase, presence_score: p.presence_score ?? 0, is_finished: !!p.is_finished,
        joined_at: p.joined_at, tasks_committed: tasks.length, tasks_completed: tasks.filter((t) => t.is_completed).length,
      }
    })
  }

  function createTask(fields) {
    const t = { id: nextTaskId(), is_completed: false, session_id: null, source: null, source_id: null, is_old_task: false, user_id: me(), ...fields }
    db.tasks.push(t)
    if (t.session_id) push(sessionChannel(t.session_id), 'task.created', { data: withOwner(t) })
    return t
  }

  const notFound = [404, { message: 'Task not found.' }]
  const noParticipation = [404, { message: 'Participation not found.' }]

  return [
    ['GET', /^\/api\/v1\/sessions\/(\d+)\/tasks$/, ({ params: [id], query }) => {
      const scope = query.get('scope') ?? 'user'
      const list = tasksOf(id)
      return [200, { data: scope === 'user' ? list.filter((t) => (t.user_id ?? me()) === me()) : list.map(withOwner) }]
    }],
    ['POST', /^\/api\/v1\/sessions\/(\d+)\/tasks$/, ({ params: [id], body }) => {
      const ids = Array.isArray(body.id) ? body.id.map(String) : []
      if (ids.length === 0) return [422, { message: 'Choose at least one task.' }]
      const chosen = mineTasks().filter((t) => ids.includes(String(t.id)))
      if (chosen.length !== ids.length) return [422, { message: 'Some of the tasks are not yours.' }]
      for (const t of chosen) t.session_id = Number(id)
      return [200, { data: chosen }]
    }],
    ['GET', /^\/api\/v1\/tasks$/, () => [200, { data: mineTasks() }]],
    ['POST', /^\/api\/v1\/tasks$/, ({ body }) => {
      const context = String(body.context ?? '').trim()
      if (!context) return [422, { message: 'The context field is required.' }]
      return [201, { data: createTask({ context, session_id: body.session_id ? Number(body.session_id) : null }) }]
    }],
    ['POST', /^\/api\/v1\/tasks\/bulk$/, ({ body }) => {
      const sessionId = body.session_id ? Number(body.session_id) : null
      const data = (Array.isArray(body.tasks) ? body.tasks : []).map((t) => {
        const same = mineTasks().find((x) => x.source && x.source === t.source && String(x.source_id) === String(t.source_id))
        if (same) {
          same.context = String(t.context ?? same.context)
          if (sessionId) same.session_id = sessionId
          return same
        }
        return createTask({ context: String(t.context ?? ''), source: t.source ?? null, source_id: t.source_id ?? null, session_id: sessionId })
      })
      return [201, { data }]
    }],
    ['PUT', /^\/api\/v1\/tasks\/(\d+)$/, ({ params: [id], body }) => {
      const t = byId(mineTasks(), id)
      if (!t) return notFound
      if (body.context !== undefined) {
        if (!String(body.context).trim()) return [422, { message: 'The context field is required.' }]
        t.context = String(body.context).trim()
      }
      if (body.is_completed !== undefined) {
        t.is_completed = !!body.is_completed
        if (t.session_id) push(sessionChannel(t.session_id), 'task.completed', { data: { id: t.id, is_completed: t.is_completed } })
      }
      return [200, { data: t }]
    }],
    ['DELETE', /^\/api\/v1\/tasks\/(\d+)$/, ({ params: [id] }) => {
      const t = byId(mineTasks(), id)
      if (!t) return notFound
      db.tasks.splice(db.tasks.indexOf(t), 1)
      return [200, { data: null, message: 'Task deleted.' }]
    }],
    ['PUT', /^\/api\/v1\/scores\/(\d+)\/(target|presence|phase|data)$/, ({ params: [pid, what], body }) => {
      const p = byId(db.participations, pid)
      if (!p || p.user_id !== me()) return noParticipation
      if (what === 'target') {
        const score = Number(body.score)
        if (!(score >= 1 && score <= 10)) return [422, { message: 'The score must be between 1 and 10.' }]
        p.target_score = score
      } else if (what === 'phase') {
        if (!PHASES.includes(body.phase)) return [422, { message: 'The selected phase is invalid.' }]
        p.phase = body.phase
        push(sessionChannel(p.session_id), 'participant.phase.changed', { participant: { id: p.id, phase: p.phase } })
      } else if (what === 'presence') {
        const score = Number(body.score)
        if (!(score >= 0 && score <= 100)) return [422, { message: 'The score must be between 0 and 100.' }]
        p.presence_score = score
        push(sessionChannel(p.session_id), 'session.scores.updated', { scores: scoresOf(p.session_id) })
      } else {
        const record = body.data?.presence
        if (!Array.isArray(record) || !record.every((v) => v === null || (Number.isInteger(v) && v >= 0 && v <= 100)))
          return [422, { message: 'The presence data is invalid.' }]
        p.presence_data = record
        p.presence_entry = body.data
      }
      return [200, { data: null }]
    }],
    ['GET', /^\/api\/v1\/scores\/(\d+)\/data$/, ({ params: [pid], sandbox }) => {
      const p = byId(db.participations, pid)
      const s = p && byId(db.sessions, p.session_id)
      if (!s) return [404, { message: 'Participation not found.' }]
      const tasks = db.tasks.filter((t) => String(t.session_id) === String(s.id))
      const clock = new Intl.DateTimeFormat('en-US', { timeZone: db.productUser.timezone || 'UTC', hour: 'numeric', minute: '2-digit', hour12: true })
      const session = { ...sandbox.sessionView(s), presence_score: p.presence_score, joined_at: clock.format(new Date(p.joined_at)) }
      return [200, { data: { presence_data: p.presence_data ?? [], session, tasks } }]
    }],
    ['POST', /^\/api\/v1\/reaction\/(\d+)$/, ({ params: [pid], body }) => {
      const p = byId(db.participations, pid)
      if (!p) return noParticipation
      if (!REACTIONS.includes(body.reaction)) return [422, { message: 'The selected reaction is invalid.' }]
      const from = person(me())
      db.reactions.push({ participation_id: p.id, reaction: body.reaction, from: me() })
      push(`private-celebrate.user.${p.user_id}`, 'reaction.received', { reaction: body.reaction, from: { id: from.id, name: from.name, avatar: from.avatar || null } })
      return [200, { data: null }]
    }],
    ['POST', /^\/api\/v1\/sign-csr$/, ({ body }) => {
      const signed = signCsr(body.csr_pem)
      return signed.certificate ? [200, { certificate: signed.certificate }] : [signed.status, { message: signed.message }]
    }],
    // Test control: a participation's recorded scores.
    ['GET', /^\/__test\/participations\/(\d+)$/, ({ params: [pid] }) => {
      const p = byId(db.participations, pid)
      return p ? [200, { data: p, reactions: db.reactions.filter((r) => r.participation_id === p.id) }] : noParticipation
    }, { public: true }],
  ]
}
