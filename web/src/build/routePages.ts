// Runs in the front-end's build, not in the page. The shell looks a request up as the path itself,
// then as the path's "index.html", then falls back to "/index.html"; this writes the one built page
// under each name that the shell's table holds, so every route without parameters has a page of its
// own, and adds the crawler rules. The updater's page is the exception: its window is on screen
// from the program's start, so it is an entry of its own in the build (`updater/index.html`), with
// the updater's first look instead of the splash and only that page's code.
import type { Plugin } from 'vite'

/** The routes without parameters, besides "/" itself, by their paths. */
export const ROUTE_PAGES = [
  'account',
  'achievement',
  'ai-test',
  'blocked',
  'developer',
  'lobby',
  'main',
  'permission',
  'ranking',
  'updater',
] as const

/** Routes whose page is an entry of its own in the build, written by the build itself. */
export const OWN_ENTRIES: readonly (typeof ROUTE_PAGES)[number][] = ['updater']

/** Every agent may fetch everything. */
export const ROBOTS_TXT = 'User-agent: *\nDisallow:\n'

/** The files written beside "index.html", each with its content. */
export function routePageFiles(page: string | Uint8Array): Map<string, string | Uint8Array> {
  const files = new Map<string, string | Uint8Array>()
  for (const route of ROUTE_PAGES) if (!OWN_ENTRIES.includes(route)) files.set(`${route}/index.html`, page)
  files.set('200.html', page)
  files.set('404.html', page)
  files.set('robots.txt', ROBOTS_TXT)
  return files
}

export function routePages(): Plugin {
  return {
    name: 'velmora-route-pages',
    apply: 'build',
    generateBundle: {
      // After the page has its final form (asset links, preloads).
      order: 'post',
      handler(_options, bundle) {
        const index = bundle['index.html']
        if (index?.type !== 'asset') return this.error('the build has no index.html to copy')
        for (const route of OWN_ENTRIES)
          if (bundle[`${route}/index.html`]?.type !== 'asset') return this.error(`the build has no ${route}/index.html`)
        for (const [fileName, source] of routePageFiles(index.source)) this.emitFile({ type: 'asset', fileName, source })
      },
    },
  }
}
