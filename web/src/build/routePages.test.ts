import { describe, expect, it, vi } from 'vitest'
import { routes } from '@/router'
import { ROUTE_PAGES, routePages } from './routePages'

type GenerateBundle = (this: unknown, options: unknown, bundle: Record<string, unknown>) => void

function runPlugin(bundle: Record<string, unknown>) {
  const emitted = new Map<string, unknown>()
  const context = {
    emitFile: vi.fn((file: { fileName: string; source: unknown }) => emitted.set(file.fileName, file.source)),
    error: (message: string) => {
      throw new Error(message)
    },
  }
  const hook = routePages().generateBundle as { handler: GenerateBundle }
  hook.handler.call(context, {}, bundle)
  return emitted
}

describe('route pages of the build', () => {
  it('names every route without parameters but "/" and the catch-all', () => {
    const plain = routes
      .map((r) => r.path)
      .filter((p) => p !== '/' && !p.includes(':'))
      .map((p) => p.slice(1))
    expect([...ROUTE_PAGES].sort()).toEqual(plain.sort())
  })

  it('writes the one page under every route, as 200.html and 404.html, and robots.txt', () => {
    const page = '<!doctype html><html><body><div id="app"></div></body></html>'
    const emitted = runPlugin({ 'index.html': { type: 'asset', fileName: 'index.html', source: page } })
    const pages = [...ROUTE_PAGES.map((r) => `${r}/index.html`), '200.html', '404.html']
    expect([...emitted.keys()].sort()).toEqual([...pages, 'robots.txt'].sort())
    for (const name of pages) expect(emitted.get(name)).toBe(page)
    expect(emitted.get('robots.txt')).toBe('User-agent: *\nDisallow:\n')
  })

  it('fails the build when there is no page to copy', () => {
    expect(() => runPlugin({ 'main.js': { type: 'chunk', fileName: 'main.js' } })).toThrow('the build has no index.html to copy')
  })
})
