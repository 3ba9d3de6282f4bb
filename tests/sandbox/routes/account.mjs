// Dashboard, account, settings, integrations, AI models and support.
import { byId } from '../util.mjs'

export function routes({ db }) {
  return [
    ['GET', /^\/api\/v1\/user$/, () => [200, { data: db.productUser, meta: db.userMeta }]],
    ['POST', /^\/api\/v1\/user\/sync$/, ({ body }) => [200, { data: { orgs: body.orgs ?? [] } }]],
    ['GET', /^\/api\/v1\/user\/ranking$/, () => [200, { data: { rank: 2, points: 120 } }]],
    ['POST', /^\/api\/v1\/user\/profile$/, ({ body }) => (Object.assign(db.productUser, body), [200, { data: db.productUser }])],
    ['POST', /^\/api\/v1\/user\/profile\/avatar$/, () => [200, { data: { url: 'http://127.0.0.1/avatar.png' } }]],
    ['DELETE', /^\/api\/v1\/user\/profile\/avatar$/, () => [200, { data: null }]],
    ['GET', /^\/api\/v1\/user\/titles$/, () => [200, { data: { titles: db.titles, equipped_title: null } }]],
    ['PUT', /^\/api\/v1\/user\/titles$/, () => [200, { data: null }]],
    ['DELETE', /^\/api\/v1\/user\/titles$/, () => [200, { data: null }]],
    ['GET', /^\/api\/v1\/history$/, ({ sandbox }) => [200, { data: db.sessions.filter((s) => s.status === 'ended').map((s) => sandbox.sessionView(s)), meta: { current_page: 1, last_page: 1, per_page: 5, total: 1 } }]],
    ['GET', /^\/api\/v1\/settings\/web-blocker$/, () => [200, { data: db.websites }]],
    ['GET', /^\/api\/v1\/notifications$/, () => [200, { data: db.notifications }]],
    ['GET', /^\/api\/v1\/models$/, () => [200, { data: db.models }]],
    ['POST', /^\/api\/v1\/models\/(\d+)$/, ({ params: [id], base }) => [200, { data: { filename: 'tiny.gguf', url: `${base}/files/models/${id}/tiny.gguf`, tokenizer: `${base}/files/models/${id}/tokenizer.json` } }]],
    ['GET', /^\/files\/models\/(\d+)\/(tiny\.gguf|tokenizer\.json)$/, ({ params: [, name], res }) => {
      const bytes = name === 'tokenizer.json' ? Buffer.from('{"model":{"type":"BPE"}}') : Buffer.alloc(4096, 7)
      res.writeHead(200, { 'Content-Length': bytes.length })
      res.end(bytes)
    }, { public: true }],
    ['GET', /^\/api\/v1\/support$/, () => [200, { data: db.support }]],
    ['GET', /^\/api\/v1\/support\/(\d+)$/, ({ params: [id] }) => [200, { data: byId(db.support, id) ?? null }]],
    ['POST', /^\/api\/v1\/support$/, ({ body }) => {
      const t = { id: db.support.length + 1, replies: [], ...body }
      db.support.unshift(t)
      return [201, { data: t, meta: t }]
    }],
    ['POST', /^\/api\/v1\/support\/(\d+)\/reply$/, () => [200, { data: null }]],
  ]
}
