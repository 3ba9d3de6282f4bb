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
      'lib/c.test.ts': "import '@/test-support'\nlet seen = 0\n",
      // A component names a command's types; a composable and a store call the core; the blocker's
      // store switches the blocker.
      'components/i.vue': vue("import type { ReminderType } from '@/platform/commands'"),
      'composables/n.ts': "import { sendNotification } from '@/platform/commands'\n",
      'stores/blockerStore.ts': "import { startMitm } from '@/platform/commands'\n",
      'platform/commands.ts': "import { invoke } from './index'\nexport const startMitm = () => invoke('start_mitm')\nexport type ReminderType = string\n",
      'platform/p.test.ts': "import '@/test-support'\n",
      'test-support.ts': "import '@/lib/c'\n",
      // A service keeps what it opens and reaches the shell; a routine names the shell's types.
      'services/s.ts': "import { windows } from '@/platform'\nimport { setPresence } from '@/platform/commands'\nlet opened: unknown\nexport const cache = new Map()\n",
      'services/storage.ts': "import { loadStore, type StoreHandle } from '../platform'\n",
      'lib/d.ts': "import type { StoreHandle } from '@/platform'\nexport const LIMIT = 5\nexport const table = [1, 2]\n",
      'platform/index.ts': 'export const invoke = () => {}\nexport const loadStore = () => {}\nexport type StoreHandle = object\n',
    })
    expect(checkSourceTree(src)).toEqual<LayerReport>({ unplaced: [], violations: [], cycles: [] })
  })

  it.each<[string, Record<string, string>, string[]]>([
    ['a value import', { 'lib/c.ts': "import { useA } from '@/stores/a'\n" }, ['lib/c.ts → stores/a.ts']],
    ['a type import', { 'lib/c.ts': "import type { X } from '../stores/a'\n" }, ['lib/c.ts → stores/a.ts']],
    ['a type named inline', { 'lib/c.ts': "export type X = typeof import('@/stores/a')\n" }, ['lib/c.ts → stores/a.ts']],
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

  it.each<[string, Record<string, string>, string[]]>([
    ['module state in lib', { 'lib/c.ts': 'let client: unknown\nexport const use = () => client\n' }, ['lib/c.ts keeps module state (client)']],
    ['a cache made by lib', { 'lib/c.ts': 'export const cache = new Map<string, string>() as Map<string, string>\n' }, ['lib/c.ts keeps module state (cache)']],
    ['state in types', { 'types/t.ts': 'export var counter = 0\n' }, ['types/t.ts keeps module state (counter)']],
    ['the shell called from lib', { 'lib/c.ts': "import { windows } from '@/platform'\n" }, ['lib/c.ts → platform/index.ts (only types)']],
    [
      'the core called from a page or a component',
      { 'pages/p.vue': vue("import { startTimer } from '@/platform/commands'"), 'components/b.vue': vue("import { sendNotification as notify } from '../platform/commands'") },
      [
        'components/b.vue → platform/commands.ts (calls the core: only composables, stores, services)',
        'pages/p.vue → platform/commands.ts (calls the core: only composables, stores, services)',
      ],
    ],
    ['the blocker switched past its store', { 'composables/c.ts': "import { stopMitm } from '@/platform/commands'\n" }, ['composables/c.ts → platform/commands.ts (stopMitm: only stores/blockerStore.ts)']],
    ['the bridge called past the commands', { 'stores/s.ts': "import { invoke } from '@/platform'\n" }, ['stores/s.ts → platform/index.ts (invoke: only platform/commands.ts)']],
    ['reactive state in a service', { 'services/s.ts': "import { ref } from 'vue'\n" }, ['services/s.ts → vue (only types)']],
    [
      'the settings store opened past its service',
      { 'components/b.vue': vue("import { loadStore as open } from '@/platform'"), 'stores/s.ts': "export { loadStore } from '../platform'\n" },
      ['components/b.vue → platform/index.ts (loadStore: only services/storage.ts)', 'stores/s.ts → platform/index.ts (loadStore: only services/storage.ts)'],
    ],
  ])('names %s', (_name, files, violations) => {
    const src = tree({
      'components/b.vue': vue(''),
      'platform/index.ts': 'export const invoke = () => {}\nexport const loadStore = () => {}\n',
      'platform/commands.ts': "import { invoke } from './index'\nexport const startTimer = () => invoke('start_timer')\n",
      'services/storage.ts': "import { loadStore } from '@/platform'\n",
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
