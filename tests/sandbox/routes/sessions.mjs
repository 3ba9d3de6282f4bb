// Focus sessions: the list, one session, create, edit, delete, participants and booking.
import { byId } from '../util.mjs'

export function routes({ db }) {
  return [
    ['GET', /^\/api\/v1\/sessions$/, () => [200, { data: db.sessions, meta: { active_session_id: null } }]],
    ['GET', /^\/api\/v1\/sessions\/(\d+)$/, ({ params: [id] }) => {
      const s = byId(db.sessions, id)
      return s ? [200, { data: s, meta: { user_participation: { id: 900 + s.id } }, server_time: new Date().toISOString() }] : [404, { message: 'Session not found.' }]
    }],
    ['POST', /^\/api\/v1\/sessions$/, ({ body }) => {
      const s = { id: db.sessions.length + 1, status: 'waiting', participants: [], ...body }
      db.sessions.push(s)
      return [201, { data: s }]
    }],
    ['PUT', /^\/api\/v1\/sessions\/(\d+)$/, () => [200, { data: null }]],
    ['DELETE', /^\/api\/v1\/sessions\/(\d+)$/, () => [200, { data: null }]],
    ['GET', /^\/api\/v1\/sessions\/(\d+)\/participants$/, () => [200, { data: [] }]],
    ['POST', /^\/api\/v1\/sessions\/(\d+)\/participants$/, () => [201, { data: null }]],
    ['PUT', /^\/api\/v1\/sessions\/(\d+)\/book$/, () => [200, { data: null }]],
  ]
}
