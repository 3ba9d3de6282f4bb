import { beforeEach, describe, expect, it } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { useFakeShell } from '@/test-support'
import { quickStartBody } from '@/lib/dashboard'
import type { QuickStartForm } from '@/types/quickStart'
import { initialForm } from './sessionStore'
import { useQuickStartStore } from './quickStartStore'

describe('quick-start loading', () => {
  it('takes the stored settings, with is_public 1 or 0 as a flag', () => {
    useFakeShell()
    const store = useQuickStartStore()
    expect(store.enabled).toBe(false)
    store.load({ enable: true, name: 'Quick Start Session', type: 'standard', is_public: 0, duration: 90, collaborator: ['a@b.test'], website_blocker_enabled: true, snooze_enabled: true })
    expect(store.enabled).toBe(true)
    expect(store.formModel).toEqual({ name: 'Quick Start Session', type: 'standard', is_public: false, duration: 90, collaborator: ['a@b.test'], website_blocker_enabled: true, snooze_enabled: true })
    store.load({ enable: false, is_public: 1 })
    expect(store.enabled).toBe(false)
    expect(store.formModel.is_public).toBe(true)
    expect(store.formModel.name).toBe('Quick Start Session')
  })

  it('keeps the defaults when nothing is stored', () => {
    useFakeShell()
    const store = useQuickStartStore()
    store.load(undefined)
    expect(store.formModel).toEqual({ name: '', type: 'drop-in', is_public: true, duration: 60, collaborator: [], website_blocker_enabled: false, snooze_enabled: false })
  })
})

describe('quick start', () => {
  beforeEach(() => setActivePinia(createPinia()))
  const quick: QuickStartForm = {
    name: 'Morning block', type: 'standard', is_public: false, duration: 90, collaborator: ['a@x.test'],
    website_blocker_enabled: true, snooze_enabled: true,
  }

  it('builds a started session from a copy of the form, one minute after the server\'s now', () => {
    const form = initialForm()
    const before = JSON.stringify(form)
    // 2025-03-10 23:59:30 UTC: one minute later is the next day in UTC.
    const body = quickStartBody(form, quick, 'UTC', Date.UTC(2025, 2, 10, 23, 59, 30))
    expect(JSON.stringify(form)).toBe(before)
    expect(body).toMatchObject({
      status: 'ongoing', name: 'Morning block', type: 'standard', is_public: false, duration: 90,
      collaborator: ['a@x.test'], website_blocker_enabled: true, snooze_enabled: true,
      schedule: '2025-03-11 +00:00', time: '12:00 AM',
    })
    body.collaborator.push('b@x.test')
    expect(quick.collaborator).toEqual(['a@x.test'])
  })
})
