// The OKR service (under /plavex): the user with its organisations, huddles and prioritised tasks.
export function routes({ db }) {
  return [
    ['GET', /^\/plavex\/api\/user$/, () => [200, { data: { user_id: 3001, organizations: [{ kestrune_id: String(db.org.id), uuid: db.org.uuid }] } }]],
    ['GET', /^\/plavex\/api\/huddles$/, () => [200, { data: db.huddles }]],
    ['GET', /^\/plavex\/api\/huddles\/(-?\d+)\/tasks$/, () => [200, { data: [{ id: 41, title: 'Ship the beta' }] }]],
    ['GET', /^\/plavex\/api\/task_priorities$/, ({ query }) => [200, { data: db.priorities.filter((p) => String(p.huddle_id) === query.get('huddle_id')) }]],
  ]
}
