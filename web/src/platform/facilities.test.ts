// The shell's facility commands that the pages call are named once, in ./index.ts; the shell's
// table of facilities, its per-window grants and docs/bridge.md name them again on the other side.
// A name that one side lacks only fails in a user's hands, so the four are compared here.
import fs from 'node:fs'
import path from 'node:path'
import { describe, expect, it } from 'vitest'

const root = path.resolve(__dirname, '../../..')
const read = (file: string) => fs.readFileSync(path.join(root, file), 'utf8')

/** The text between the "<marker>:begin" and "<marker>:end" comments. */
function marked(text: string, marker: string): string {
  const begin = text.indexOf(`// ${marker}:begin`)
  const end = text.indexOf(`// ${marker}:end`)
  if (begin < 0 || end < begin) throw new Error(`no ${marker} block`)
  return text.slice(begin, end)
}

const all = (text: string, pattern: RegExp) => [...text.matchAll(pattern)].map((m) => m[1])

/** The names the pages call, as often as they are written. */
function frontEndFacilities(indexTs: string): string[] {
  return all(marked(indexTs, 'facility-names'), /'(plugin:[^']*)'/g)
}

/** The names the shell's facility table answers. */
function shellFacilities(facilitiesCpp: string): string[] {
  return all(facilitiesCpp, /\{"(plugin:[^"]*)"/g)
}

/** Each facility command that some window is granted. */
function grantedFacilities(permissionsJson: string): Set<string> {
  const { grants } = JSON.parse(permissionsJson) as { grants: { commands: Record<string, string[]> }[] }
  return new Set(
    grants.flatMap((g) => Object.entries(g.commands).flatMap(([facility, names]) => names.map((n) => `plugin:${facility}|${n}`))),
  )
}

/** The names of the document's section on the facility commands the front-end calls. */
function documentedFacilities(bridgeMd: string): Set<string> {
  const begin = bridgeMd.indexOf('## Facility commands the front-end calls')
  const end = bridgeMd.indexOf('\n## ', begin + 1)
  if (begin < 0) throw new Error('no section on the facility commands')
  const section = bridgeMd.slice(begin, end < 0 ? undefined : end)
  // Table cells escape the bar: `plugin:store\|get`.
  return new Set(all(section, /`(plugin:[a-z_]+\\?\|[a-z_]+)`/g).map((n) => n.replace('\\|', '|')))
}

/** What is wrong between the four sides; empty when they agree. */
function facilityMismatches(sides: { indexTs: string; facilitiesCpp: string; permissionsJson: string; bridgeMd: string }): string[] {
  const called = frontEndFacilities(sides.indexTs)
  const answered = new Set(shellFacilities(sides.facilitiesCpp))
  const granted = grantedFacilities(sides.permissionsJson)
  const documented = documentedFacilities(sides.bridgeMd)
  const problems: string[] = []
  for (const name of new Set(called)) {
    if (called.indexOf(name) !== called.lastIndexOf(name)) problems.push(`the pages name ${name} more than once`)
    if (!answered.has(name)) problems.push(`the pages call ${name}, which the shell does not answer`)
    if (!granted.has(name)) problems.push(`the pages call ${name}, which no window is granted`)
    if (!documented.has(name)) problems.push(`the pages call ${name}, which the bridge document leaves out`)
  }
  for (const name of documented) if (!called.includes(name)) problems.push(`the bridge document lists ${name}, which the pages never call`)
  // A facility of the shell that no window may call is code nobody can reach.
  for (const name of answered) if (!granted.has(name)) problems.push(`the shell answers ${name}, which no window is granted`)
  return problems
}

describe('the facility commands', () => {
  const sides = {
    indexTs: read('web/src/platform/index.ts'),
    facilitiesCpp: read('src/shell/facilities.cpp'),
    permissionsJson: read('config/permissions.json'),
    bridgeMd: read('docs/bridge.md'),
  }

  it('are named alike by the pages, the shell, its grants and the bridge document', () => {
    expect(frontEndFacilities(sides.indexTs).length).toBeGreaterThan(0)
    expect(facilityMismatches(sides)).toEqual([])
  })

  // The comparison itself must see a name that one side lacks, whichever side it is.
  it.each<[string, (s: typeof sides) => typeof sides, string]>([
    [
      'a call the shell does not answer',
      (s) => ({ ...s, indexTs: s.indexTs.replace("'plugin:window|hide'", "'plugin:window|hide_all'") }),
      'the pages call plugin:window|hide_all, which the shell does not answer',
    ],
    [
      'a call no window is granted',
      (s) => ({ ...s, permissionsJson: s.permissionsJson.replace('"get_by_id", ', '') }),
      'the pages call plugin:tray|get_by_id, which no window is granted',
    ],
    [
      'a call the document leaves out',
      (s) => ({ ...s, bridgeMd: s.bridgeMd.replace('`plugin:oauth\\|cancel`', '`oauth cancel`') }),
      'the pages call plugin:oauth|cancel, which the bridge document leaves out',
    ],
    [
      'a documented command no page calls',
      (s) => ({ ...s, bridgeMd: s.bridgeMd.replace('`plugin:tray\\|new`', '`plugin:tray\\|new`, `plugin:tray\\|set_menu`') }),
      'the bridge document lists plugin:tray|set_menu, which the pages never call',
    ],
    [
      'a name written twice',
      (s) => ({ ...s, indexTs: s.indexTs.replace('const entry = (key: StoreKey) =>', "const again = 'plugin:store|get'\n  const entry = (key: string) =>") }),
      'the pages name plugin:store|get more than once',
    ],
    [
      'a shell facility no window may call',
      (s) => ({ ...s, facilitiesCpp: s.facilitiesCpp.replace('{"plugin:window|hide",', '{"plugin:window|set_focus", nullptr},\n{"plugin:window|hide",') }),
      'the shell answers plugin:window|set_focus, which no window is granted',
    ],
  ])('finds %s', (_name, plant, problem) => {
    expect(facilityMismatches(plant(sides))).toContain(problem)
  })
})
