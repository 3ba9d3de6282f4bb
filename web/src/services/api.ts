// The one client of the product API and the OKR service.
import { services } from './config'

export type QueryValue = string | number | boolean | null | undefined | (string | number | boolean)[]
export type Query = Record<string, QueryValue>

export interface FetchOptions {
  method?: string
  query?: Query
  params?: Query
  body?: unknown
  headers?: Record<string, string>
}

/** Time after which a request that got no answer is given up, so that no caller waits forever. */
export const REQUEST_TIMEOUT_MS = 30_000

let tokenSource: () => string = () => ''

/** The bearer token comes from `appStates`; it registers itself here at start. */
export function setTokenSource(source: () => string): void {
  tokenSource = source
}

/**
 * Keys in order; numbers and flags as text; an array repeats its key per element;
 * null or "" gives the bare key; undefined is left out.
 */
export function encodeQuery(query: Query): string {
  const parts: string[] = []
  const enc = encodeURIComponent
  for (const [key, value] of Object.entries(query)) {
    if (value === undefined) continue
    if (Array.isArray(value)) {
      for (const v of value) parts.push(`${enc(key)}=${enc(String(v))}`)
    } else if (value === null || value === '') {
      parts.push(enc(key))
    } else {
      parts.push(`${enc(key)}=${enc(String(value))}`)
    }
  }
  return parts.join('&')
}

export function buildUrl(path: string, base: string, query?: Query): string {
  let url = /^https?:\/\//i.test(path) ? path : `${base.replace(/\/+$/, '')}/${path.replace(/^\/+/, '')}`
  const q = query ? encodeQuery(query) : ''
  if (q) url += (url.includes('?') ? '&' : '?') + q
  return url
}

async function parseBody(res: Response): Promise<unknown> {
  const text = await res.text()
  if (!text) return null
  try {
    return JSON.parse(text)
  } catch {
    return { message: text }
  }
}

// The status each refusal came with, by its error body: callers receive the body alone.
const refusals = new WeakMap<object, number>()

/** The HTTP status `apiFetch` was refused with, when the refusal's error body is an object. */
export function refusalStatus(rejection: unknown): number | undefined {
  return typeof rejection === 'object' && rejection !== null ? refusals.get(rejection) : undefined
}

/**
 * Resolves with the parsed body on success; rejects with the parsed error body
 * on status 400 or more, and with `{message}` when the server cannot be reached
 * or does not answer in time. Every call settles exactly once.
 */
export async function apiFetch<T = any>(path: string, options: FetchOptions = {}, base?: string): Promise<T> {
  const merged = {
    method: 'GET',
    headers: { Accept: 'application/json', Authorization: `Bearer ${tokenSource()}` } as Record<string, string>,
    ...options,
  }
  const headers = { ...merged.headers }
  let body: BodyInit | undefined
  if (merged.body instanceof FormData) {
    body = merged.body
  } else if (merged.body !== undefined && merged.body !== null) {
    body = JSON.stringify(merged.body)
    headers['Content-Type'] = 'application/json'
  }
  const url = buildUrl(path, base ?? services().apiUrl, merged.query ?? merged.params)
  let res: Response
  try {
    res = await fetch(url, { method: merged.method, headers, body, signal: AbortSignal.timeout(REQUEST_TIMEOUT_MS) })
  } catch (e) {
    const timedOut = e instanceof DOMException && e.name === 'TimeoutError'
    throw { message: timedOut ? 'The server did not answer in time.' : 'Could not reach the server.' }
  }
  const parsed = await parseBody(res).catch(() => null)
  if (res.status >= 400) {
    const refusal = parsed ?? { message: `${res.status} ${res.statusText}` }
    if (typeof refusal === 'object') refusals.set(refusal, res.status)
    throw refusal
  }
  return parsed as T
}
