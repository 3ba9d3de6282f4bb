import { afterEach, describe, expect, it } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { useFakeShell } from '@/test-support'
import { useAppStates } from '@/stores/appStates'
import PlanTour from './planTour.vue'
import SpotlightTour from './spotlightTour.vue'

const card = () => document.body.querySelector('[role="dialog"]')
/** The card's name: the title its label points at. */
const named = () => document.getElementById(card()?.getAttribute('aria-labelledby') ?? '')?.textContent
const buttons = () => [...document.body.querySelectorAll<HTMLButtonElement>('[role="dialog"] button')]
const press = async (label: string) => {
  buttons().find((b) => b.textContent === label)!.click()
  await flushPromises()
}

afterEach(() => (document.body.innerHTML = ''))

describe('tours', () => {
  it('the plan tour steps forward and back, and Done on the fourth step closes it', async () => {
    useFakeShell()
    const w = mount(PlanTour, { attachTo: document.body })
    await flushPromises()
    expect(named()).toBe('Target Focus')
    expect(buttons().map((b) => [b.textContent, b.disabled])).toEqual([['Skip', false], ['Back', true], ['Next', false]])
    await press('Next')
    await press('Back')
    expect(named()).toBe('Target Focus')
    for (let i = 0; i < 3; i++) await press('Next')
    expect(named()).toBe('Start session')
    await press('Done')
    expect(w.emitted('close')).toHaveLength(1)
    w.unmount()
  })

  it.each([
    ['Finish on the fourth step', 3, 'Finish'],
    ['Skip', 0, 'Skip'],
  ])('the attack-phase tour shows on first use; %s marks it seen', async (_, nexts, label) => {
    const shell = useFakeShell({ store: { fresh: true } })
    const states = useAppStates()
    states.isFreshStart = true
    const w = mount(SpotlightTour, { attachTo: document.body })
    await flushPromises()
    expect(named()).toBe('Presence Overview')
    expect(buttons().map((b) => b.textContent)).toEqual(['Skip', 'Next'])
    // Its card sits in the toasts' corner: they come at the top right while it is open.
    expect(states.toasterPosition).toBe('top-right')
    for (let i = 0; i < nexts; i++) await press('Next')
    await press(label)
    expect(states.toasterPosition).toBe('bottom-right')
    expect(states.isFreshStart).toBe(false)
    expect(shell.saved.fresh).toBe(false)
    expect(card()).toBeNull()
    w.unmount()
  })

  it('the attack-phase tour stays hidden once seen, and leaves the toasts where they are', () => {
    useFakeShell()
    const states = useAppStates()
    states.isFreshStart = false
    states.toasterPosition = 'top-right'
    const w = mount(SpotlightTour, { attachTo: document.body })
    expect(card()).toBeNull()
    w.unmount()
    expect(states.toasterPosition).toBe('top-right')
  })

  it('the toasts go back to their corner when the phase ends with the tour still open', () => {
    useFakeShell({ store: { fresh: true } })
    const states = useAppStates()
    states.isFreshStart = true
    const w = mount(SpotlightTour, { attachTo: document.body })
    expect(states.toasterPosition).toBe('top-right')
    w.unmount()
    expect(states.toasterPosition).toBe('bottom-right')
  })
})
