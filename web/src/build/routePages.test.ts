import { describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import { routes } from '@/router'
import { useFakeShell } from '@/test-support'
import UpdaterPage from '@/pages/updater.vue'
import INDEX from '../../index.html?raw'
import UPDATER from '../../updater/index.html?raw'
import { OWN_ENTRIES, ROUTE_PAGES, routePages } from './routePages'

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

  it('writes the one page under every route but the updater, as 200.html and 404.html, and robots.txt', () => {
    const updater = { type: 'asset', fileName: 'updater/index.html', source: UPDATER }
    const emitted = runPlugin({ 'index.html': { type: 'asset', fileName: 'index.html', source: INDEX }, 'updater/index.html': updater })
    const pages = [...ROUTE_PAGES.filter((r) => r !== 'updater').map((r) => `${r}/index.html`), '200.html', '404.html']
    expect([...emitted.keys()].sort()).toEqual([...pages, 'robots.txt'].sort())
    for (const name of pages) expect(emitted.get(name)).toBe(INDEX)
    expect(emitted.get('robots.txt')).toBe('User-agent: *\nDisallow:\n')
  })

  it("gives the updater's page its own entry and the updater's first look instead of the splash", () => {
    expect(OWN_ENTRIES).toEqual(['updater'])
    expect(UPDATER).not.toContain('Splash Screen')
    expect(UPDATER).not.toContain('/src/main.ts')
    expect(UPDATER).toContain('<script type="module" src="/src/updater.ts"></script>')
    const logo = /class="vlm-splash-logo" src="([^"]*)"/.exec(INDEX)![1]
    expect(UPDATER).toContain(`<img class="logo" src="${logo}"`)
  })

  it('draws the look the updater page itself shows until the download reports progress', async () => {
    const shell = useFakeShell({ handlers: { 'plugin:updater|check': () => new Promise(() => {}) } })
    const staticLook = document.createElement('div')
    staticLook.innerHTML = /<div id="app">([\s\S]*?)<\/div>\s*<script/.exec(UPDATER)![1]
    const page = mount(UpdaterPage)
    await vi.waitFor(() => expect(shell.callsOf('plugin:updater|check')).toHaveLength(1))
    const look = (root: Element) => {
      const box = root.querySelector('.updater-page')!
      const img = box.querySelector('img')!
      return { children: box.children.length, img: ['class', 'alt', 'width', 'height'].map((a) => img.getAttribute(a)), text: box.querySelector('p')!.textContent }
    }
    expect(look(staticLook)).toEqual(look(page.element.parentElement!))
    expect(look(staticLook).text).toBe('Checking for updates ...')
    page.unmount()
  })

  it("fails the build when the updater's own page is missing", () => {
    expect(() => runPlugin({ 'index.html': { type: 'asset', fileName: 'index.html', source: INDEX } })).toThrow('the build has no updater/index.html')
  })

  it('fails the build when there is no page to copy', () => {
    expect(() => runPlugin({ 'main.js': { type: 'chunk', fileName: 'main.js' } })).toThrow('the build has no index.html to copy')
  })
})
