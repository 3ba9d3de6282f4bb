// Runs in the front-end's tests, not in the page. The folders of `src` stand in one order, each
// importing only from its own level or below, so that a file's folder says what it may touch:
// a store never reaches a component, a routine in `lib` never a store. This reads every import
// of every `.ts` and `.vue` file (type imports and lazy imports included) and names each one
// that runs back up, each cycle, and each package a level may not use.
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
  // The entry: makes the application, its store and its router.
  ['main.ts'],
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
  ['composables'],
  ['stores'],
  // Routines without state of their own. The tests' shared set-up stands beside them, and any
  // test may use it, whatever its level.
  ['lib', 'test-support.ts'],
  // The domain types that the stores and `lib` share.
  ['types'],
  // The one way to the shell.
  ['platform'],
  // Pictures, styles and declarations: they import nothing.
  ['assets', 'style.css', 'env.d.ts'],
]

/** Packages a level may import only as types: `lib` and `types` hold no reactive state. */
const TYPE_ONLY_PACKAGES: Record<string, readonly string[]> = {
  lib: ['vue', 'pinia', 'vue-router'],
  types: ['vue', 'pinia', 'vue-router'],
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
}

export interface LayerReport {
  /** Files whose place in `LEVELS` is unknown. */
  unplaced: string[]
  /** "from → to" for each import against the order, or of a barred package. */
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

/** The imports a script writes, with their kinds; `import.meta.glob` patterns are not modules. */
function importsOf(script: string): { specifier: string; kind: ImportKind }[] {
  const found: { specifier: string; kind: ImportKind }[] = []
  const source = ts.createSourceFile('x.ts', script, ts.ScriptTarget.Latest, true)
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
      found.push({ specifier: node.moduleSpecifier.text, kind: typeOnly ? 'type' : 'value' })
    } else if (ts.isExportDeclaration(node) && node.moduleSpecifier && ts.isStringLiteral(node.moduleSpecifier)) {
      found.push({ specifier: node.moduleSpecifier.text, kind: node.isTypeOnly ? 'type' : 'value' })
    } else if (ts.isImportTypeNode(node) && ts.isLiteralTypeNode(node.argument) && ts.isStringLiteral(node.argument.literal)) {
      found.push({ specifier: node.argument.literal.text, kind: 'type' })
    } else if (
      ts.isCallExpression(node) &&
      node.expression.kind === ts.SyntaxKind.ImportKeyword &&
      node.arguments.length > 0 &&
      ts.isStringLiteral(node.arguments[0])
    ) {
      found.push({ specifier: node.arguments[0].text, kind: 'lazy' })
    }
    ts.forEachChild(node, visit)
  }
  visit(source)
  return found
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
    for (const { specifier, kind } of importsOf(scriptOf(join(src, from))))
      imports.push({ from, specifier, to: resolveImport(src, from, specifier), kind })
  return imports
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

/**
 * Checks the imports against `LEVELS`. A lazy import counts for the order but not for cycles: it
 * loads when it runs, not when its importer loads.
 */
export function checkLayers(imports: Import[], files: string[]): LayerReport {
  const unplaced = files.filter((f) => levelOf(f) < 0)
  const violations: string[] = []
  const edges = new Map<string, Set<string>>()
  for (const { from, specifier, to, kind } of imports) {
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
    if (kind === 'lazy') continue
    if (!edges.has(from)) edges.set(from, new Set())
    edges.get(from)!.add(to)
  }
  return { unplaced, violations, cycles: cyclesOf(edges) }
}

/** Reads and checks the source tree at `src`. */
export function checkSourceTree(src: string): LayerReport {
  return checkLayers(readImports(src), listSources(src, src))
}
