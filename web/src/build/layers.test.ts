import { afterEach, describe, expect, it } from 'vitest'
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { checkSourceTree, type LayerReport } from './layers'

const SRC = join(dirname(fileURLToPath(import.meta.url)), '..')

describe('the source tree', () => {
  it('has every file in its place, no import back up and no cycle', () => {
    expect(checkSourceTree(SRC)).toEqual<LayerReport>({ unplaced: [], violations: [], cycles: [] })
  })
})

describe('the layer check', () => {
  let dir: string | undefined
  afterEach(() => {
    if (dir) rmSync(dir, { recursive: true, force: true })
    dir = undefined
  })

  /** A small source tree of the given files. */
  function tree(files: Record<string, string>): string {
    dir = mkdtempSync(join(tmpdir(), 'layers-'))
    for (const [name, text] of Object.entries(files)) {
      mkdirSync(dirname(join(dir, name)), { recursive: true })
      writeFileSync(join(dir, name), text)
    }
    return dir
  }

  const store = "import { defineStore } from 'pinia'\nexport const useA = defineStore('a', () => ({}))\n"
  const vue = (script: string) => `<template><div /></template>\n<script setup lang="ts">\n${script}\n</script>\n`

  it('passes imports that run down or stay on their level', () => {
    const src = tree({
      'pages/a.vue': vue("import B from '@/components/b.vue'\nimport { useA } from '../stores/a'"),
      'components/b.vue': vue("import { useRouter } from 'vue-router'\nimport { shout } from '@/lib/c'"),
      'stores/a.ts': store,
      'lib/c.ts': "import type { Ref } from 'vue'\nimport type { T } from '@/types/t'\nexport const shout = (t: T, r?: Ref) => [t, r]\n",
      'types/t.ts': 'export type T = string\n',
      'lib/c.test.ts': "import '@/test-support'\n",
      'platform/p.test.ts': "import '@/test-support'\n",
      'test-support.ts': "import '@/lib/c'\n",
    })
    expect(checkSourceTree(src)).toEqual<LayerReport>({ unplaced: [], violations: [], cycles: [] })
  })

  it.each<[string, Record<string, string>, string[]]>([
    ['a value import', { 'lib/c.ts': "import { useA } from '@/stores/a'\n" }, ['lib/c.ts → stores/a.ts']],
    ['a type import', { 'lib/c.ts': "import type { X } from '../stores/a'\n" }, ['lib/c.ts → stores/a.ts']],
    ['a type named inline', { 'lib/c.ts': "let x: typeof import('@/stores/a')\n" }, ['lib/c.ts → stores/a.ts']],
    ['a lazy import', { 'lib/c.ts': "export const load = () => import('@/components/b.vue')\n" }, ['lib/c.ts → components/b.vue']],
    ['a re-export', { 'types/t.ts': "export { useA } from '@/stores/a'\n" }, ['types/t.ts → stores/a.ts']],
    ['an import in a component', { 'components/b.vue': vue("import P from '@/pages/p.vue'") }, ['components/b.vue → pages/p.vue']],
    ['the router in a store', { 'stores/s.ts': "import { router } from '@/router'\n" }, ['stores/s.ts → router/index.ts']],
    ['vue-router in a store', { 'stores/s.ts': "import { useRouter } from 'vue-router'\n" }, ['stores/s.ts → vue-router']],
    ['reactive state in lib', { 'lib/c.ts': "import { ref } from 'vue'\n" }, ['lib/c.ts → vue (only types)']],
    ['the tests\' set-up outside a test', { 'lib/c.ts': "import '@/test-support'\n" }, ['lib/c.ts → test-support.ts (tests only)']],
  ])('names %s running back up', (_name, files, violations) => {
    const src = tree({
      'stores/a.ts': store,
      'components/b.vue': vue(''),
      'pages/p.vue': vue(''),
      'router/index.ts': 'export const router = {}\n',
      'test-support.ts': '',
      ...files,
    })
    expect(checkSourceTree(src).violations).toEqual(violations)
  })

  it('names a cycle of imports on one level, type imports included, but not one closed by a lazy import', () => {
    const src = tree({
      'stores/a.ts': "import { useB } from './b'\n",
      'stores/b.ts': "import type { A } from './a'\n",
      'lib/c.ts': "import './c'\n",
      'components/d.vue': vue("import E from './e.vue'"),
      'components/e.vue': vue("const D = () => import('./d.vue')"),
    })
    expect(checkSourceTree(src).cycles).toEqual([['lib/c.ts'], ['stores/a.ts', 'stores/b.ts']])
  })

  it('names a file outside every level', () => {
    const src = tree({ 'helpers/x.ts': '', 'lib/c.ts': '' })
    expect(checkSourceTree(src).unplaced).toEqual(['helpers/x.ts'])
  })
})
