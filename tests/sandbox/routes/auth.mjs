// The account service: authorization page, code exchange and the account user.
import crypto from 'node:crypto'

const CLIENT_ID = process.env.SANDBOX_OAUTH_CLIENT_ID ?? '9d2f6c1e-4b7a-4e0a-8c1d-3f5e7a9b2c4d'

export function routes({ db, tokens, bearer }) {
  const codes = new Map() // code -> redirect_uri
  return [
    ['GET', /^\/account\/oauth\/authorize$/, ({ query: q, res }) => {
      if (q.get('client_id') !== CLIENT_ID || q.get('response_type') !== 'code') return [400, { error: 'invalid_request' }]
      const code = crypto.randomBytes(12).toString('hex')
      codes.set(code, q.get('redirect_uri'))
      const target = new URL(q.get('redirect_uri'))
      target.searchParams.set('code', code)
      if (q.get('state')) target.searchParams.set('state', q.get('state'))
      res.writeHead(302, { Location: target.toString() })
      res.end()
    }, { public: true }],
    ['POST', /^\/account\/oauth\/token$/, ({ body: b }) => {
      if (b.grant_type !== 'authorization_code' || !codes.has(b.code) || codes.get(b.code) !== b.redirect_uri || b.client_id !== CLIENT_ID) {
        return [400, { error: 'invalid_grant', error_description: 'The authorization code is invalid.' }]
      }
      codes.delete(b.code)
      const token = crypto.randomBytes(16).toString('hex')
      tokens.add(token)
      return [200, { access_token: token, token_type: 'Bearer', expires_in: 3600, refresh_token: `r-${token}` }]
    }, { public: true }],
    ['GET', /^\/account\/api\/user$/, ({ req }) => (tokens.has(bearer(req)) ? [200, db.accountUser] : [401, { message: 'Unauthenticated.' }]), { public: true }],
    ['GET', /^\/account\/signup$/, ({ res }) => {
      res.writeHead(200, { 'Content-Type': 'text/html' })
      res.end('<!doctype html><title>Sign up</title><p>Sandbox sign-up</p>')
    }, { public: true }],
  ]
}
