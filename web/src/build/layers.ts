// Runs in the front-end's tests, not in the page. The folders of `src` stand in one order, each
// importing only from its own level or below, so that a file's folder says what it may touch:
// a store never reaches a component, a routine in `lib` never a store. This reads every import
// of every `.ts` and `.vue` file (type imports and lazy imports included) and names each one
// that runs back up, each cycle, each package or folder a level may not use, each call to the
// core from a level that may not make one, and each module of a level without state that keeps
// some.
import { existsSync, readdirSync, readFileSync, statSync } from 'node:fs'
import { dirname, join, relative, resolve, sep } from 'node:path'
import ts from 'typescript'
import { parse } from 'vue/compiler-sfc'

/**
 * The levels from the top down; a file may import from its own level and the ones below it.
 * Each entry is a top folder of `src` or a file directly in it.
 */
export const LEVELS: readonly (readonly string[])[] = [
  // The build's own code (route pages, this check): the page never loads it.
  ['build'],
  // The entries: the application with its store and its router, and the updater window's page.
  ['main.ts', 'updater.ts'],
  // The root component: the layout, the error pages, the dialogs every window has.
  ['App.vue', 'App.test.ts'],
  // The route table names the pages, so only the root and the entry may import it; pages move
  // through vue-router's `useRouter`.
  ['router'],
  // The frame around the pages.
  ['layouts'],
  ['pages'],
  ['components'],
  // Workflows over the stores (start-up, sign-in, updates, the music remote) and component helpers.
  // The highest level that may call the core (see CORE_CALLERS).
  ['composables'],
  ['stores'],
  // The window's one handle on each thing outside the page: the product API client, the settings
  // store, the realtime connection, the face detector, the log, windows, tray, sounds, Slack.
  // The lowest level that may keep state of its own (one of each per window)
  // or reach the shell. The tests' shared set-up stands beside them, and any test may use it,
  // whatever its level.
  ['services', 'test-support.ts'],
  // Routines without state: each takes what it needs as arguments, keeps nothing between calls
  // and reaches nothing outside the page.
  ['lib'],
  // The domain types that the stores and `lib` share.
  ['types'],
  // The one way to the shell.
  ['platform'],
  // Pictures, styles and declarations: they import nothing.
  ['assets', 'style.css', 'env.d.ts'],
]

/**
 * Packages a level may import only as types: reactive state is the stores' (and the components'),
 * so services keep plain values, and `lib` and `types` none.
 */
const TYPE_ONLY_PACKAGES: Record<string, readonly string[]> = {
  services: ['vue', 'pinia', 'vue-router'],
  lib: ['vue', 'pinia', 'vue-router'],
  types: ['vue', 'pinia', 'vue-router'],
}

/** Folders a level may import only as types: a routine in `lib` calls nothing of the shell. */
const TYPE_ONLY_FOLDERS: Record<string, readonly string[]> = {
  lib: ['platform'],
  types: ['platform'],
}

/**
 * Levels whose modules keep no state: no `let` or `var` at the top of a module, and nothing made
 * there with `new` (a cache, a client, a map). Their tests may keep what they like.
 */
const STATELESS_LEVELS: readonly string[] = ['lib', 'types']

/**
 * The core's commands, each a typed function of this file; the bridge's bare `invoke` is for this
 * file alone (RESERVED_NAMES).
 */
const CORE_COMMANDS = 'platform/commands.ts'

/**
 * The levels that may call the core. A page or a component is a view: what it needs of the core
 * it asks of a composable, a store or a service, so that each call has one place that knows its
 * arguments and its state (the blocker's ports, a record's saves). Listening to the core's events
 * is no call, and `platform` calls itself.
 */
const CORE_CALLERS: readonly string[] = ['composables', 'stores', 'services', 'platform']

/** The blocker's commands: its store keeps the three parts' state and is the one that switches them. */
const BLOCKER_COMMANDS = [
  'generateNewKeypair', 'startPacServer', 'stopPacServer', 'isPacServerRunning', 'enableProxy', 'disableProxy',
  'checkProxyStatus', 'startMitm', 'stopMitm', 'isMitmServerRunning',
]

/**
 * Names of a file that only the given files may import, tests aside. The settings store is opened
 * through `services/storage.ts` alone, which says which of its two handles to take; the core is
 * called through the typed commands alone; the blocker is switched by its store alone.
 */
const RESERVED_NAMES: Record<string, Record<string, readonly string[]>> = {
  'platform/index.ts': { loadStore: ['services/storage.ts'], invoke: [CORE_COMMANDS] },
  [CORE_COMMANDS]: Object.fromEntries(BLOCKER_COMMANDS.map((name) => [name, ['stores/blockerStore.ts']])),
}

/** Packages a level may not import at all: stores do not navigate. */
const BARRED_PACKAGES: Record<string, readonly string[]> = {
  stores: ['vue-router'],
}

const TEST_SUPPORT = 'test-support.ts'

export type ImportKind = 'value' | 'type' | 'lazy'

export interface Import {
  /** The importing file, relative to `src`. */
  from: string
  /** The module as written. */
  specifier: string
  /** The imported file relative to `src`, or null for a package. */
  to: string | null
  kind: ImportKind
  /** The names it takes, as the imported module spells them; empty for a whole module. */
  names: string[]
}

/** What a module keeps at its top: the names of its `let`s, `var`s and objects made with `new`. */
export interface ModuleState {
  /** The file, relative to `src`. */
  file: string
  names: string[]
}

export interface LayerReport {
  /** Files whose place in `LEVELS` is unknown. */
  unplaced: string[]
  /**
   * "from → to" for each import against the order, of a barred package, of a reserved name or of
   * the core's commands from a level that may not call them, and "file keeps module state (names)"
   * for a module of a level without state that keeps some.
   */
  violations: string[]
  /** Each cycle of static imports, as its files in order. */
  cycles: string[][]
}

const topOf = (file: string) => file.split('/')[0]

function levelOf(file: string): number {
  const top = topOf(file)
  return LEVELS.findIndex((level) => level.includes(top))
}

function listSources(dir: string, root: string, out: string[] = []): string[] {
  for (const name of readdirSync(dir).sort()) {
    const path = join(dir, name)
    if (statSync(path).isDirectory()) listSources(path, root, out)
    else if (/\.(ts|vue)$/.test(name)) out.push(relative(root, path).split(sep).join('/'))
  }
  return out
}

/** The script of a file: the whole of a `.ts`, both script blocks of a `.vue`. */
function scriptOf(path: string): string {
  const text = readFileSync(path, 'utf8')
  if (!path.endsWith('.vue')) return text
  const { descriptor } = parse(text, { filename: path })
  return [descriptor.script?.content, descriptor.scriptSetup?.content].filter(Boolean).join('\n')
}

/** The imports a script writes, with their kinds and names; `import.meta.glob` patterns are not modules. */
function importsOf(script: string): { specifier: string; kind: ImportKind; names: string[] }[] {
  const found: { specifier: string; kind: ImportKind; names: string[] }[] = []
  const source = ts.createSourceFile('x.ts', script, ts.ScriptTarget.Latest, true)
  // The names a list of bindings takes as values, as the imported module spells them.
  const valueNames = (bindings: ts.NamedImportBindings | ts.NamedExportBindings | undefined) =>
    bindings && (ts.isNamedImports(bindings) || ts.isNamedExports(bindings))
      ? bindings.elements.filter((e) => !e.isTypeOnly).map((e) => (e.propertyName ?? e.name).text)
      : []
  const visit = (node: ts.Node) => {
    if (ts.isImportDeclaration(node) && ts.isStringLiteral(node.moduleSpecifier)) {
      const clause = node.importClause
      const typeOnly =
        !!clause &&
        (clause.isTypeOnly ||
          (!clause.name &&
            !!clause.namedBindings &&
            ts.isNamedImports(clause.namedBindings) &&
            clause.namedBindings.elements.length > 0 &&
            clause.namedBindings.elements.every((e) => e.isTypeOnly)))
      found.push({ specifier: node.moduleSpecifier.text, kind: typeOnly ? 'type' : 'value', names: typeOnly ? [] : valueNames(clause?.namedBindings) })
    } else if (ts.isExportDeclaration(node) && node.moduleSpecifier && ts.isStringLiteral(node.moduleSpecifier)) {
      found.push({ specifier: node.moduleSpecifier.text, kind: node.isTypeOnly ? 'type' : 'value', names: node.isTypeOnly ? [] : valueNames(node.exportClause) })
    } else if (ts.isImportTypeNode(node) && ts.isLiteralTypeNode(node.argument) && ts.isStringLiteral(node.argument.literal)) {
      found.push({ specifier: node.argument.literal.text, kind: 'type', names: [] })
    } else if (
      ts.isCallExpression(node) &&
      node.expression.kind === ts.SyntaxKind.ImportKeyword &&
      node.arguments.length > 0 &&
      ts.isStringLiteral(node.arguments[0])
    ) {
      found.push({ specifier: node.arguments[0].text, kind: 'lazy', names: [] })
    }
    ts.forEachChild(node, visit)
  }
  visit(source)
  return found
}

/** What made a value, behind any `as`, `satisfies` or brackets. */
function madeBy(expression: ts.Expression): ts.Expression {
  let e = expression
  while (ts.isAsExpression(e) || ts.isSatisfiesExpression(e) || ts.isParenthesizedExpression(e) || ts.isTypeAssertionExpression(e)) e = e.expression
  return e
}

/** The names a script keeps at its top: each `let` and `var`, and each `const` made with `new`. */
function moduleStateOf(script: string): string[] {
  const source = ts.createSourceFile('x.ts', script, ts.ScriptTarget.Latest, true)
  const names: string[] = []
  for (const statement of source.statements) {
    if (!ts.isVariableStatement(statement)) continue
    const constant = (statement.declarationList.flags & ts.NodeFlags.Const) !== 0
    for (const d of statement.declarationList.declarations)
      if (!constant || (d.initializer && ts.isNewExpression(madeBy(d.initializer)))) names.push(d.name.getText(source))
  }
  return names
}

/** The file an import names, relative to `src`; null for a package. */
function resolveImport(src: string, from: string, specifier: string): string | null {
  const bare = specifier.replace(/\?.*$/, '')
  let base: string
  if (bare.startsWith('@/')) base = join(src, bare.slice(2))
  else if (bare.startsWith('.')) base = resolve(src, dirname(from), bare)
  else return null
  const found = [base, `${base}.ts`, `${base}.vue`, join(base, 'index.ts')].find((p) => existsSync(p) && statSync(p).isFile())
  return relative(src, found ?? base).split(sep).join('/')
}

const packageOf = (specifier: string) =>
  specifier.startsWith('@') ? specifier.split('/').slice(0, 2).join('/') : specifier.split('/')[0]

/** Every import of every source file under `src`. */
export function readImports(src: string): Import[] {
  const imports: Import[] = []
  for (const from of listSources(src, src))
    for (const { specifier, kind, names } of importsOf(scriptOf(join(src, from))))
      imports.push({ from, specifier, to: resolveImport(src, from, specifier), kind, names })
  return imports
}

/** What each source file under `src` keeps at its top. */
export function readModuleState(src: string): ModuleState[] {
  return listSources(src, src).map((file) => ({ file, names: moduleStateOf(scriptOf(join(src, file))) }))
}

/** The cycles of a graph: each strongly connected part of more than one file, or a file importing itself. */
function cyclesOf(edges: Map<string, Set<string>>): string[][] {
  const index = new Map<string, number>()
  const low = new Map<string, number>()
  const stack: string[] = []
  const onStack = new Set<string>()
  const cycles: string[][] = []
  let next = 0
  const connect = (v: string) => {
    index.set(v, next)
    low.set(v, next++)
    stack.push(v)
    onStack.add(v)
    for (const w of edges.get(v) ?? []) {
      if (!index.has(w)) {
        connect(w)
        low.set(v, Math.min(low.get(v)!, low.get(w)!))
      } else if (onStack.has(w)) low.set(v, Math.min(low.get(v)!, index.get(w)!))
    }
    if (low.get(v) !== index.get(v)) return
    const part: string[] = []
    for (let w = stack.pop()!; ; w = stack.pop()!) {
      onStack.delete(w)
      part.push(w)
      if (w === v) break
    }
    if (part.length > 1 || edges.get(v)?.has(v)) cycles.push(part.reverse())
  }
  for (const v of [...edges.keys()].sort()) if (!index.has(v)) connect(v)
  return cycles
}

const isTest = (file: string) => /\.test\.ts$/.test(file)

/**
 * Checks the imports against `LEVELS` and the modules of the levels without state. A lazy import
 * counts for the order but not for cycles: it loads when it runs, not when its importer loads.
 */
export function checkLayers(imports: Import[], files: string[], state: ModuleState[] = []): LayerReport {
  const unplaced = files.filter((f) => levelOf(f) < 0)
  const violations: string[] = []
  const edges = new Map<string, Set<string>>()
  for (const { from, specifier, to, kind, names } of imports) {
    const top = topOf(from)
    if (to === null) {
      const pkg = packageOf(specifier)
      if (BARRED_PACKAGES[top]?.includes(pkg)) violations.push(`${from} → ${specifier}`)
      else if (kind !== 'type' && TYPE_ONLY_PACKAGES[top]?.includes(pkg)) violations.push(`${from} → ${specifier} (only types)`)
      continue
    }
    const [a, b] = [levelOf(from), levelOf(to)]
    if (to === TEST_SUPPORT) {
      if (!from.endsWith('.test.ts')) violations.push(`${from} → ${to} (tests only)`)
    } else if (a >= 0 && b >= 0 && b < a) violations.push(`${from} → ${to}`)
    else if (kind !== 'type' && TYPE_ONLY_FOLDERS[top]?.includes(topOf(to))) violations.push(`${from} → ${to} (only types)`)
    else if (kind !== 'type' && to === CORE_COMMANDS && !CORE_CALLERS.includes(top) && !isTest(from))
      violations.push(`${from} → ${to} (calls the core: only ${CORE_CALLERS.slice(0, -1).join(', ')})`)
    for (const name of names) {
      const allowed = RESERVED_NAMES[to]?.[name]
      if (allowed && !allowed.includes(from) && !isTest(from)) violations.push(`${from} → ${to} (${name}: only ${allowed.join(', ')})`)
    }
    if (kind === 'lazy') continue
    if (!edges.has(from)) edges.set(from, new Set())
    edges.get(from)!.add(to)
  }
  for (const { file, names } of state)
    if (names.length && STATELESS_LEVELS.includes(topOf(file)) && !isTest(file)) violations.push(`${file} keeps module state (${names.join(', ')})`)
  return { unplaced, violations, cycles: cyclesOf(edges) }
}

/** Reads and checks the source tree at `src`. */
export function checkSourceTree(src: string): LayerReport {
  return checkLayers(readImports(src), listSources(src, src), readModuleState(src))
}
