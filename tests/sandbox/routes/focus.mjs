// The focus session: tasks (the user's and a session's), scores during the session and reactions.
import { byId } from '../util.mjs'

export function routes({ db }) {
  return [
    ['GET', /^\/api\/v1\/sessions\/(\d+)\/tasks$/, ({ params: [id] }) => [200, { data: db.tasks.filter((t) => String(t.session_id) === id) }]],
    ['POST', /^\/api\/v1\/sessions\/(\d+)\/tasks$/, () => [200, { data: null }]],
    ['GET', /^\/api\/v1\/tasks$/, () => [200, { data: db.tasks }]],
    ['POST', /^\/api\/v1\/tasks$/, ({ body }) => {
      const t = { id: 100 + db.tasks.length, is_completed: false, ...body }
      db.tasks.push(t)
      return [201, { data: t }]
    }],
    ['POST', /^\/api\/v1\/tasks\/bulk$/, ({ body }) => [201, { data: (body.tasks ?? []).map((t, i) => ({ id: 200 + i, ...t })) }]],
    ['PUT', /^\/api\/v1\/tasks\/(\d+)$/, ({ params: [id], body }) => (Object.assign(byId(db.tasks, id) ?? {}, body), [200, { data: null }])],
    ['DELETE', /^\/api\/v1\/tasks\/(\d+)$/, () => [200, { data: null }]],
    ['PUT', /^\/api\/v1\/scores\/(\d+)\/(target|presence|phase|data)$/, () => [200, { data: null }]],
    ['GET', /^\/api\/v1\/scores\/(\d+)\/data$/, ({ params: [pid], sandbox }) => {
      const p = byId(db.participations, pid)
      const s = p && byId(db.sessions, p.session_id)
      if (!s) return [404, { message: 'Participation not found.' }]
      const tasks = db.tasks.filter((t) => String(t.session_id) === String(s.id))
      const clock = new Intl.DateTimeFormat('en-US', { timeZone: db.productUser.timezone || 'UTC', hour: 'numeric', minute: '2-digit', hour12: true })
      const session = { ...sandbox.sessionView(s), presence_score: p.presence_score, joined_at: clock.format(new Date(p.joined_at)) }
      return [200, { data: { presence_data: p.presence_data ?? [], session, tasks } }]
    }],
    ['POST', /^\/api\/v1\/reaction\/(\d+)$/, ({ params: [pid], body, sandbox }) => {
      sandbox.pushReaction?.(pid, body.reaction, db.productUser.user_id)
      return [200, { data: null }]
    }],
  ]
}
