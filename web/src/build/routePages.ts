// Runs in the front-end's build, not in the page. The shell looks a request up as the path itself,
// then as the path's "index.html", then falls back to "/index.html"; this writes the one built page
// under each name that the shell's table holds, so every route without parameters has a page of its
// own, and adds the crawler rules. The updater's page is the exception: its window is on screen
// from the program's start, so it opens with the updater's own first look, logo and text, instead
// of the splash, and shows it during the seconds its web view takes to run the front-end.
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

/** Every agent may fetch everything. */
export const ROBOTS_TXT = 'User-agent: *\nDisallow:\n'

const SPLASH = /<div title="Splash Screen"[\s\S]*?<\/div>/
const SPLASH_LOGO = /class="vlm-splash-logo" src="([^"]*)"/

/**
 * The page with the updater page's look before any download (`pages/updater.vue`) in place of the
 * splash; the page's styles already hold that look, and the logo is the splash's own file.
 */
export function updaterPage(page: string): string {
  const logo = SPLASH_LOGO.exec(page)?.[1]
  if (!SPLASH.test(page) || logo === undefined) throw new Error('the page has no splash to replace')
  const look =
    `<div class="updater-page"><img class="logo" src="${logo}" alt="Velmora" width="56" height="56" />` +
    '<p>Checking for updates ...</p></div>'
  return page.replace(SPLASH, () => look)
}

/** The files written beside "index.html", each with its content. */
export function routePageFiles(page: string | Uint8Array): Map<string, string | Uint8Array> {
  const files = new Map<string, string | Uint8Array>()
  const text = typeof page === 'string' ? page : new TextDecoder().decode(page)
  for (const route of ROUTE_PAGES) files.set(`${route}/index.html`, route === 'updater' ? updaterPage(text) : page)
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
        let files: Map<string, string | Uint8Array>
        try {
          files = routePageFiles(index.source)
        } catch (e) {
          return this.error((e as Error).message)
        }
        for (const [fileName, source] of files) this.emitFile({ type: 'asset', fileName, source })
      },
    },
  }
}
