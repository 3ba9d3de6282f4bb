// Slack's web API and authorization page, and the product API's Slack token exchange.
export function routes({ bearer }) {
  return [
    ['POST', /^\/slack\/api\/users\.profile\.set$/, ({ body, req }) =>
      [200, bearer(req) ? { ok: true, profile: JSON.parse(body.profile ?? '{}') } : { ok: false, error: 'not_authed' }], { public: true }],
    ['GET', /^\/slack\/oauth\/v2\/authorize$/, ({ res }) => {
      res.writeHead(200, { 'Content-Type': 'text/html' })
      res.end('<!doctype html><title>Slack</title><p>Sandbox Slack authorization</p>')
    }, { public: true }],
    ['GET', /^\/api\/v1\/token\/slack$/, () => [200, { slack_token: 'xoxp-sandbox-token' }]],
  ]
}
