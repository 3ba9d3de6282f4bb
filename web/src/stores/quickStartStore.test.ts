import { describe, expect, it } from 'vitest'
import { useFakeShell } from '@/test-support'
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
