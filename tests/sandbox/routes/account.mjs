// Dashboard, account, settings, integrations, AI models and support.
import { byId, dataUrlOf, formDataOf } from '../util.mjs'

const DAY = 86_400_000
const PICTURE_TYPES = ['image/jpeg', 'image/png', 'image/gif', 'image/webp', 'image/svg+xml']

/** "h:mm AM" of an instant in a time zone. */
const clock = (ms, zone) => new Intl.DateTimeFormat('en-US', { timeZone: zone, hour: 'numeric', minute: '2-digit', hour12: true }).format(new Date(ms))
/** "Mar 10, 2025" of an instant in a time zone. */
const dateOf = (ms, zone) => new Intl.DateTimeFormat('en-US', { timeZone: zone, month: 'short', day: 'numeric', year: 'numeric' }).format(new Date(ms))

/** A presence record of `minutes` minutes around `base`, one value per 5 s, with a gap. */
const record = (minutes, base) =>
  Array.from({ length: minutes * 12 }, (_, i) => (i % 89 > 84 ? null : Math.max(0, Math.min(100, base + Math.round(20 * Math.sin(i / 17))))))

export function routes(sandbox) {
  const { db } = sandbox
  const zone = () => db.productUser.timezone || 'UTC'
  const me = () => db.productUser.user_id
  const files = new Map() // support attachments: path -> { type, bytes }

  /** The user's finished participations, newest first, as the history lists them. */
  function history() {
    const finished = (db.participations ?? [])
      .filter((p) => p.user_id === me() && p.is_finished)
      .map((p) => {
        const s = byId(db.sessions, p.session_id)
        return { participant_id: p.id, start: p.joined_at, type: s?.type ?? 'standard', duration: p.duration, ffs: sandbox.pointsOf(p), presence: p.presence_score, presence_data: p.presence_data }
      })
    return [...finished, ...db.pastHistory]
      .sort((a, b) => b.start - a.start)
      .map((h) => ({
        date: dateOf(h.start, zone()),
        type: h.type,
        duration: `${h.duration} mins`,
        ffs: h.ffs,
        presence: h.presence,
        participant_id: h.participant_id,
        joined_at: clock(h.start, zone()),
        time_end: clock(h.start + h.duration * 60_000, zone()),
        presence_data: h.presence_data ?? record(h.duration, h.presence),
      }))
  }

  async function picture(req, body, field) {
    const form = await formDataOf(req, body)
    const file = form.get(field)
    if (!file || typeof file === 'string') return [422, { message: `The ${field} field is required.` }]
    if (!PICTURE_TYPES.includes(file.type)) return [422, { message: `The ${field} must be an image.` }]
    db.productUser.avatar = await dataUrlOf(file)
    // The picture's address only inside `data`, as the product API answers.
    return [200, { data: { url: db.productUser.avatar } }]
  }

  const titleView = () => ({ titles: db.titles, equipped_title: db.titles.find((t) => t.id === db.equippedTitleId) ?? null })

  return [
    ['GET', /^\/api\/v1\/user$/, () => [200, { data: db.productUser, meta: db.userMeta }]],
    ['POST', /^\/api\/v1\/user\/sync$/, ({ body }) => [200, { data: { orgs: body.orgs ?? [] } }]],
    ['GET', /^\/api\/v1\/user\/ranking$/, ({ query }) => {
      if (!query.get('org_id')) return [422, { message: 'The org id field is required.' }]
      const { rank, ffs, level, achievement_earned } = db.productUser
      return [200, { data: { rank, ffs, level, achievement_earned } }]
    }],
    ['POST', /^\/api\/v1\/user\/profile$/, ({ body }) => {
      if (typeof body.timezone !== 'string' || !body.timezone) return [422, { message: 'The timezone field is required.' }]
      db.productUser.timezone = body.timezone
      return [200, { data: db.productUser }]
    }],
    // The settings dialog sends the picture as "image", the account page as "file".
    ['POST', /^\/api\/v1\/user\/profile\/avatar$/, async ({ req, body }) => {
      const form = await formDataOf(req, body)
      return picture(req, { multipart: body.multipart }, form.has('file') ? 'file' : 'image')
    }],
    ['DELETE', /^\/api\/v1\/user\/profile\/avatar$/, () => ((db.productUser.avatar = null), [200, { data: null }])],
    ['GET', /^\/api\/v1\/user\/titles$/, () => [200, { data: titleView() }]],
    ['PUT', /^\/api\/v1\/user\/titles$/, ({ body }) => {
      const t = db.titles.find((x) => x.id === body.title_id)
      if (!t) return [404, { message: 'Title not found.' }]
      if (!t.unlocked) return [422, { message: 'This title is still locked.' }]
      db.equippedTitleId = t.id
      return [200, { data: titleView() }]
    }],
    ['DELETE', /^\/api\/v1\/user\/titles$/, () => ((db.equippedTitleId = null), [200, { data: titleView() }])],
    ['GET', /^\/api\/v1\/history$/, ({ query }) => {
      const all = history()
      const perPage = Math.max(1, Number(query.get('per_page') ?? 5))
      const lastPage = Math.max(1, Math.ceil(all.length / perPage))
      const page = Math.min(Math.max(1, Number(query.get('page') ?? 1)), lastPage)
      return [200, {
        data: all.slice((page - 1) * perPage, page * perPage),
        meta: { pagination: { current_page: page, per_page: perPage, total: all.length, last_page: lastPage } },
      }]
    }],
    ['GET', /^\/api\/v1\/settings\/web-blocker$/, () => [200, { data: db.websites }]],
    ['GET', /^\/api\/v1\/notifications$/, () => [200, { data: db.notifications }]],
    ['GET', /^\/api\/v1\/models$/, () => [200, { status: 'success', data: db.models }]],
    ['POST', /^\/api\/v1\/models\/(-?\d+)$/, ({ params: [id], base }) => {
      const m = byId(db.models, id)
      if (!m) return [404, { message: 'Model not found.' }]
      return [200, { data: { filename: m.filename, url: `${base}/files/models/${id}/model.gguf`, tokenizer: `${base}/files/models/${id}/tokenizer.json` } }]
    }],
    ['GET', /^\/files\/models\/(\d+)\/(model\.gguf|tokenizer\.json)$/, ({ params: [, name], res }) => {
      const bytes = name === 'tokenizer.json' ? Buffer.from('{"model":{"type":"BPE"}}') : Buffer.alloc(4096, 7)
      res.writeHead(200, { 'Content-Length': bytes.length, 'Access-Control-Allow-Origin': '*' })
      res.end(bytes)
    }, { public: true }],
    ['GET', /^\/api\/v1\/support$/, () => [200, { data: db.support }]],
    ['GET', /^\/api\/v1\/support\/([\w-]+)$/, ({ params: [ref] }) => {
      const t = db.support.find((x) => x.reference_id === ref)
      return t ? [200, { data: t }] : [404, { message: 'Ticket not found.' }]
    }],
    ['POST', /^\/api\/v1\/support$/, async ({ req, body, base }) => {
      const form = await formDataOf(req, body)
      const text = (k) => (typeof form.get(k) === 'string' ? form.get(k) : '')
      if (!text('subject').trim() || !text('description').trim()) return [422, { message: 'The subject and description fields are required.' }]
      const id = Math.max(0, ...db.support.map((t) => t.id)) + 1
      const reference = `VLM-${1041 + id}`
      const images = []
      for (let i = 0; form.has(`images[${i}]`); i++) {
        const file = form.get(`images[${i}]`)
        const path = `/files/support/${reference}/${i}`
        files.set(path, { type: file.type, bytes: Buffer.from(await file.arrayBuffer()) })
        images.push({ image_path: `${base}${path}` })
      }
      const ticket = { id, reference_id: reference, type: text('type') || 'bug', subject: text('subject'), description: text('description'), status: 'open', created_at: new Date().toISOString(), images, replies: [] }
      db.support.unshift(ticket)
      return [201, { data: ticket, meta: ticket }]
    }],
    ['GET', /^\/files\/support\/([\w-]+)\/(\d+)$/, ({ url, res }) => {
      const f = files.get(url.pathname)
      if (!f) return [404, { message: 'No such file.' }]
      res.writeHead(200, { 'Content-Type': f.type, 'Content-Length': f.bytes.length })
      res.end(f.bytes)
    }, { public: true }],
    ['POST', /^\/api\/v1\/support\/([\w-]+)\/reply$/, ({ params: [ref], body }) => {
      const t = db.support.find((x) => x.reference_id === ref)
      if (!t) return [404, { message: 'Ticket not found.' }]
      if (typeof body.message !== 'string' || !body.message.trim()) return [422, { message: 'The message field is required.' }]
      t.replies.push({ message: body.message, created_at: new Date().toISOString(), user: { name: db.productUser.name } })
      return [200, { data: true }]
    }],
  ]
}
