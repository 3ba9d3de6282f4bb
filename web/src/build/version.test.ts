// The program's version is written once, in config/app.json: the shell reports it and the pages
// show it (vite.config.ts hands it to them). The npm package, its lock, the fake shell and the
// bridge document write it again, where nothing can read it from there; a release that changes
// one of them alone fails here.
import fs from 'node:fs'
import path from 'node:path'
import { describe, expect, it } from 'vitest'
import { APP_VERSION } from '@/composables/useAppVersion'
import { createFakeShell } from '@/platform/fake'

const root = path.resolve(__dirname, '../../..')
const read = (file: string) => fs.readFileSync(path.join(root, file), 'utf8')

interface Sides {
  appJson: string
  packageJson: string
  packageLock: string
  bridgeMd: string
  fakeVersion: string
  pageVersion: string
}

/** Each place whose version is not the configuration's, with what it says. */
function versionMismatches(sides: Sides): string[] {
  const version = JSON.parse(sides.appJson).version as string
  const lock = JSON.parse(sides.packageLock)
  const documented = sides.bridgeMd.match(/`plugin:app\\\|version`[^\n]*\| `"([^"]*)"` \|/)?.[1]
  const written: [string, unknown][] = [
    ['web/package.json', JSON.parse(sides.packageJson).version],
    ['web/package-lock.json', lock.version],
    ['web/package-lock.json (its root package)', lock.packages?.['']?.version],
    ['docs/bridge.md', documented],
    ['the fake shell', sides.fakeVersion],
    ['the pages', sides.pageVersion],
  ]
  return written.filter(([, v]) => v !== version).map(([place, v]) => `${place}: ${String(v)}, where config/app.json has ${version}`)
}

describe('the program version', () => {
  const sides = async (): Promise<Sides> => ({
    appJson: read('config/app.json'),
    packageJson: read('web/package.json'),
    packageLock: read('web/package-lock.json'),
    bridgeMd: read('docs/bridge.md'),
    fakeVersion: String(await createFakeShell().bridge.invoke('plugin:app|version')),
    pageVersion: APP_VERSION,
  })

  it('is the same wherever it is written', async () => {
    expect(versionMismatches(await sides())).toEqual([])
  })

  it.each<[string, (s: Sides) => Sides, string]>([
    ['a package of another version', (s) => ({ ...s, packageJson: s.packageJson.replace(/"version": "[^"]*"/, '"version": "9.9.9"') }), 'web/package.json: 9.9.9'],
    ['a lock left behind', (s) => ({ ...s, packageLock: JSON.stringify({ ...JSON.parse(s.packageLock), version: '0.0.1' }) }), 'web/package-lock.json: 0.0.1'],
    ['a document left behind', (s) => ({ ...s, bridgeMd: s.bridgeMd.replace(/(`plugin:app\\\|version`[^\n]*\| `")[^"]*/, '$11.0.0') }), 'docs/bridge.md: 1.0.0'],
    ['a fake of another version', (s) => ({ ...s, fakeVersion: '2.0.0' }), 'the fake shell: 2.0.0'],
    ['a new version in the configuration alone', (s) => ({ ...s, appJson: s.appJson.replace(/"version": "[^"]*"/, '"version": "1.4.0"') }), 'web/package.json: '],
  ])('finds %s', async (_name, plant, problem) => {
    expect(versionMismatches(plant(await sides())).some((p) => p.startsWith(problem))).toBe(true)
  })
})
