import { afterEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { useFakeShell } from '@/test-support'
import { useSessionStore } from '@/stores/sessionStore'
import type { Session } from '@/types/session'
import { useUserStore } from '@/stores/userStore'
import DatePicker from './DatePicker.vue'
import RecurrenceForm from './RecurrenceForm.vue'
import BlockerForm from './BlockerForm.vue'
import SessionDetails from './SessionDetails.vue'

const API = 'http://api.test'

/** Answers the page's requests from a table of "METHOD /path" to reply bodies, and records them. */
function serve(routes: Partial<Record<string, (body: any) => unknown>>) {
  const sent: { route: string; body: any }[] = []
  vi.stubGlobal('fetch', async (url: string, init: RequestInit = {}) => {
    const route = `${init.method ?? 'GET'} ${new URL(url).pathname}`
    const body = init.body ? JSON.parse(String(init.body)) : undefined
    sent.push({ route, body })
    const answer = routes[route]
    return new Response(JSON.stringify(answer ? answer(body) : { message: `no ${route}` }), { status: answer ? 200 : 404 })
  })
  return sent
}

afterEach(() => {
  vi.unstubAllGlobals()
  vi.useRealTimers()
  document.body.innerHTML = ''
})

describe('date picker', () => {
  // Today is in summer time in New York; the days picked lie before the change to winter time in
  // November, in the month before it and in it, and after it.
  it.each([
    ['2027-09-10T15:00:00Z', 1, '15', '2027-10-15 -04:00'],
    ['2027-09-10T15:00:00Z', 2, '6', '2027-11-06 -04:00'],
    ['2027-09-10T15:00:00Z', 2, '8', '2027-11-08 -05:00'],
    // And from winter time: the month before the change to summer time, and its last winter day.
    ['2027-01-10T15:00:00Z', 1, '15', '2027-02-15 -05:00'],
    ['2027-01-10T15:00:00Z', 2, '13', '2027-03-13 -05:00'],
  ])('on %s, %i month(s) on, the %s writes %s', async (now, months, label, written) => {
    vi.useFakeTimers({ toFake: ['Date'] })
    vi.setSystemTime(new Date(now))
    useFakeShell()
    useUserStore().vlmUser = { timezone: 'America/New_York' }
    const w = mount(DatePicker, { props: { modelValue: null }, attachTo: document.body })
    await w.find('.dp-field').trigger('click')
    for (let i = 0; i < months; i++) await w.find('[aria-label="Next month"]').trigger('click')
    await w.findAll('.dp-day:not(.outside)').find((b) => b.text() === label)!.trigger('click')
    expect(w.emitted('update:modelValue')![0][0]).toBe(written)
    w.unmount()
  })

  // Today is in winter time in New York; the picked day is in summer time.
  it.each([
    [{}, '2027-04-15 -04:00', '2027-04-15 -04:00'],
    [{ displayFormat: 'MMM DD, YYYY' }, '2027-04-15 -04:00', 'Apr 15, 2027 -04:00'],
    [{ outputFormat: 'YYYY-MM-DD' }, '2027-04-15', '2027-04-15 -04:00'],
  ])('with %j writes the picked day with its own offset (%s) and shows %s', async (props, written, shown) => {
    vi.useFakeTimers({ toFake: ['Date'] })
    vi.setSystemTime(new Date('2027-01-10T15:00:00Z'))
    useFakeShell()
    useUserStore().vlmUser = { timezone: 'America/New_York' }
    const w = mount(DatePicker, { props: { modelValue: null, ...props }, attachTo: document.body })
    await w.find('.dp-field').trigger('click')
    for (let i = 0; i < 3; i++) await w.find('[aria-label="Next month"]').trigger('click')
    await w.findAll('.dp-day:not(.outside)').find((b) => b.text() === '15')!.trigger('click')
    const value = w.emitted('update:modelValue')![0][0] as string
    expect(value).toBe(written)
    await w.setProps({ modelValue: value })
    expect(w.find('.dp-field').text()).toBe(shown)
    w.unmount()
  })
})

describe('recurrence form', () => {
  it.each([
    ['keeps the start of a series being edited', '2030-01-31', '2030-01-31'],
    ['starts a new rule today', null, '2027-01-10'],
  ])('%s', (_, loaded, expected) => {
    vi.useFakeTimers({ toFake: ['Date'] })
    vi.setSystemTime(new Date(2027, 0, 10, 9))
    useFakeShell()
    const sessions = useSessionStore()
    Object.assign(sessions.formModel, { occurrence: 'monthly', recurring_start: loaded })
    mount(RecurrenceForm, { props: { showStart: false } }).unmount()
    expect(sessions.formModel.recurring_start).toBe(expected)
  })
})

describe('blocklist editor', () => {
  it('"Discard" drops the entries it was given: the count and a later save keep the stored list', async () => {
    const shell = useFakeShell({ store: { blocklist: { urls: ['kept.example.com'] } } })
    const w = mount(BlockerForm, { attachTo: document.body })
    await flushPromises()
    const count = () => w.find('.bl-custom button')
    expect(count().text()).toBe('1')
    await count().trigger('click')
    const entry = w.find('input[placeholder="e.g facebook.com and press Enter"]')
    await entry.setValue('unsaved.example.com')
    await entry.trigger('keydown.enter')
    expect(w.text()).toContain('unsaved.example.com')
    await w.findAll('button').find((b) => b.text() === 'Discard')!.trigger('click')
    expect(count().text()).toBe('1')
    await count().trigger('click')
    expect(w.text()).not.toContain('unsaved.example.com')
    await w.findAll('button').find((b) => b.text() === 'Save Changes')!.trigger('click')
    await flushPromises()
    expect(shell.store.get('blocklist')).toEqual({ urls: ['kept.example.com'] })
    w.unmount()
  })

  it('a saved list is written and saved in two round trips, and shown as it was kept', async () => {
    const shell = useFakeShell({ store: { blocklist: { urls: ['kept.example.com'] } } })
    const w = mount(BlockerForm, { attachTo: document.body })
    await flushPromises()
    await w.find('.bl-custom button').trigger('click')
    const entry = w.find('input[placeholder="e.g facebook.com and press Enter"]')
    await entry.setValue('news.example.com/sports')
    await entry.trigger('keydown.enter')
    shell.calls.length = 0
    await w.findAll('button').find((b) => b.text() === 'Save Changes')!.trigger('click')
    await flushPromises()
    expect(shell.calls.map((c) => c.cmd)).toEqual(['plugin:store|set', 'plugin:store|save'])
    expect(shell.saved.blocklist).toEqual({ urls: ['kept.example.com', 'news.example.com/sports'] })
    expect(w.find('.bl-custom button').text()).toBe('2')
    w.unmount()
  })
})

describe('session details', () => {
  const listed = {
    id: 41, name: 'Series Focus', type: 'standard', status: 'waiting', duration: 60, is_public: 1, is_owner: true,
    schedule: '2030-01-31T15:00:00.000Z', time_start: '3:00 PM', created_at: '2029-12-01T10:00:00.000Z', booked: [],
    is_recurring: 1, recurrence: { frequently: 'weekly', start: '2030-01-31', end: null, recurring_days: ['M', 'W'] },
  } as unknown as Session

  it('"Save" of the edit form returns to the details, showing what was saved', async () => {
    useFakeShell({ services: { apiUrl: API } })
    let current = { ...listed }
    const sent = serve({
      'GET /api/v1/sessions/41': () => ({ data: current }),
      'PUT /api/v1/sessions/41': (body) => ((current = { ...current, name: body.name }), { data: current }),
      'GET /api/v1/sessions': () => ({ data: [] }),
    })
    const w = mount(SessionDetails, { attachTo: document.body })
    ;(w.vm as unknown as { show(s: Session): void }).show(listed)
    await flushPromises()
    const panel = () => document.querySelector('.slider-panel') as HTMLElement | null
    ;[...panel()!.querySelectorAll('button')].find((b) => b.textContent?.trim() === 'Edit Session')!.click()
    await flushPromises()
    const name = panel()!.querySelector('.se-field input') as HTMLInputElement
    name.value = 'Renamed Focus'
    name.dispatchEvent(new Event('input'))
    ;[...panel()!.querySelectorAll('button')].find((b) => b.textContent?.trim() === 'Save')!.click()
    await flushPromises()
    expect(sent.find((r) => r.route === 'PUT /api/v1/sessions/41')?.body).toMatchObject({ name: 'Renamed Focus', recurring_start: '2030-01-31', mode: 'one' })
    expect(panel()?.querySelector('.session-details')?.textContent).toContain('Renamed Focus')
    w.unmount()
  })

  it('a session made recurring starts its series today, not on the day of a series edited before', async () => {
    vi.useFakeTimers({ toFake: ['Date'] })
    vi.setSystemTime(new Date(2027, 0, 10, 9))
    useFakeShell({ services: { apiUrl: API } })
    const single = { ...listed, id: 42, is_recurring: 0, recurrence: null } as unknown as Session
    serve({ 'GET /api/v1/sessions/41': () => ({ data: listed }), 'GET /api/v1/sessions/42': () => ({ data: single }) })
    const w = mount(SessionDetails, { attachTo: document.body })
    const press = async (label: string) => {
      ;[...document.querySelectorAll('.slider-panel button')].find((b) => b.textContent?.trim() === label)!.dispatchEvent(new MouseEvent('click'))
      await flushPromises()
    }
    for (const s of [listed, single]) {
      ;(w.vm as unknown as { show(s: Session): void }).show(s)
      await flushPromises()
      await press('Edit Session')
      if (s === listed) await press('Discard')
    }
    const box = document.querySelector('.se-check input') as HTMLInputElement
    box.click()
    await flushPromises()
    expect(useSessionStore().formModel.recurring_start).toBe('2027-01-10')
    w.unmount()
  })

  it.each([
    [{ is_recurring: 0, recurrence: null }, 'None'],
    [{}, 'Weekly, Mon, Wed'],
  ])('a session with %j shows "Recurrence" %s', async (fields, text) => {
    useFakeShell()
    const w = mount(SessionDetails, { attachTo: document.body })
    ;(w.vm as unknown as { show(s: Session): void }).show({ ...listed, ...fields } as Session)
    await flushPromises()
    const row = [...document.querySelectorAll('.slider-panel dt')].find((dt) => dt.textContent === 'Recurrence')
    expect(row?.nextElementSibling?.textContent).toBe(text)
    w.unmount()
  })
})
