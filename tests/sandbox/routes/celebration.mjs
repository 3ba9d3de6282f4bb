// Celebration, ranking, achievements, music and referral.
export function routes({ db }) {
  return [
    ['PUT', /^\/api\/v1\/scores\/(\d+)\/(actual|complete)$/, () => [200, { data: null }]],
    ['GET', /^\/api\/v1\/scores\/(\d+)\/summary$/, () => [200, { data: { task_completed: 1, task_committed: 2, presence_score: 88, target_score: 80, points: 30, tasks: db.tasks } }]],
    ['GET', /^\/api\/v1\/user\/achievements$/, () => [200, { data: { achievements: db.achievements, stats: { unlocked: 1, total: 2 } } }]],
    ['GET', /^\/api\/v1\/ranking$/, () => [200, { data: db.ranking, meta: { pagination: { current_page: 1, last_page: 1 }, ranking: db.ranking[1] } }]],
    ['GET', /^\/api\/v1\/ranking\/achievement_earned$/, () => [200, { data: { achievement_earned: 1 } }]],
    ['GET', /^\/api\/v1\/referral$/, () => [200, { data: { referral_code: 'DEMO-REF-1' } }]],
    ['POST', /^\/api\/v1\/referral\/invite$/, () => [200, { data: null }]],
    ['GET', /^\/api\/v1\/tracks$/, () => [200, { data: db.tracks }]],
    ['POST', /^\/api\/v1\/track\/(\d+)$/, ({ params: [id], base }) => [200, { data: { url: `${base}/files/tracks/${id}.mp3` } }]],
    ['GET', /^\/files\/tracks\/(\d+)\.mp3$/, ({ params: [id], res }) => {
      const bytes = Buffer.alloc(64 * 1024, Number(id))
      res.writeHead(200, { 'Content-Type': 'audio/mpeg', 'Content-Length': bytes.length })
      res.end(bytes)
    }, { public: true }],
  ]
}
