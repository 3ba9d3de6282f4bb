import { afterEach, describe, expect, it, vi } from 'vitest'
import { apiFetch, encodeQuery, refusalStatus, type Query } from './api'
import { useFakeShell } from '@/test-support'

describe('encodeQuery', () => {
  it.each<[Query, string]>([
    [{ channel: null, completed: 0, keyword: '' }, 'channel&completed=0&keyword'],
    [{ a: true, b: false }, 'a=true&b=false'],
    [{ eager_loads: ['task.assignee'], ids: [1, 2] }, 'eager_loads=task.assignee&ids=1&ids=2'],
    [{ skip: undefined, q: 'a b&c' }, 'q=a%20b%26c'],
    [{}, ''],
  ])('%j -> %s', (query, text) => expect(encodeQuery(query)).toBe(text))
})

describe('apiFetch', () => {
  afterEach(() => vi.unstubAllGlobals())
  const reply = (status: number, body: unknown) =>
    vi.fn(async (_url: string, _init: RequestInit) => new Response(body === null ? null : JSON.stringify(body), { status }))

  it.each([200, 201])('resolves %i with the body', async (status) => {
    useFakeShell({ services: { apiUrl: 'http://api.test' } })
    vi.stubGlobal('fetch', reply(status, { data: 1 }))
    await expect(apiFetch('/x')).resolves.toEqual({ data: 1 })
  })

  // 400 is the first failure status: a client that counted from 401 would take it as success.
  it.each([400, 401, 404, 422, 500])('rejects %i with the error body', async (status) => {
    useFakeShell({ services: { apiUrl: 'http://api.test' } })
    vi.stubGlobal('fetch', reply(status, { message: 'invalid', errors: { a: ['x'] } }))
    const refusal = await apiFetch('x').catch((e) => e)
    expect(refusal).toEqual({ message: 'invalid', errors: { a: ['x'] } })
    // The status stays beside the body, for a caller that must tell a refused sign-in apart.
    expect(refusalStatus(refusal)).toBe(status)
  })

  it('sends the default headers unless the caller gives its own, and JSON bodies', async () => {
    useFakeShell({ services: { apiUrl: 'http://api.test/' } })
    const f = reply(200, {})
    vi.stubGlobal('fetch', f)
    await apiFetch('/api/v1/sessions', { query: { org_id: 12 }, method: 'POST', body: { a: 1 } })
    const [url, init] = f.mock.calls[0]
    expect(url).toBe('http://api.test/api/v1/sessions?org_id=12')
    expect(init.headers).toEqual({ Accept: 'application/json', Authorization: 'Bearer ', 'Content-Type': 'application/json' })
    expect(init.body).toBe('{"a":1}')
    await apiFetch('/api/user', { headers: { X: '1' } }, 'http://okr.test')
    expect(f.mock.calls[1][0]).toBe('http://okr.test/api/user')
    expect(f.mock.calls[1][1].headers).toEqual({ X: '1' })
  })

  it('settles with a message when the server cannot be reached, and on 204', async () => {
    useFakeShell()
    vi.stubGlobal('fetch', vi.fn(async () => { throw new TypeError('Failed to fetch') }))
    await expect(apiFetch('/x')).rejects.toEqual({ message: 'Could not reach the server.' })
    expect(refusalStatus(await apiFetch('/x').catch((e) => e))).toBeUndefined()
    vi.stubGlobal('fetch', reply(204, null))
    await expect(apiFetch('/x')).resolves.toBeNull()
    vi.stubGlobal('fetch', reply(401, null))
    expect(refusalStatus(await apiFetch('/x').catch((e) => e))).toBe(401)
  })
})
