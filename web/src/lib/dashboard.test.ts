import { beforeEach, describe, expect, it } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { greetingLine, ffsLevel, lockedTitleText, ordinal, quickStartBody, quickStartFailure, QUICK_START_FAILED } from './dashboard'
import { titleUnit } from './achievements'
import { initialForm } from '@/stores/sessionStore'
import type { QuickStartForm } from '@/stores/quickStartStore'

describe('greeting', () => {
  it.each([
    [0, 'Good morning'],
    [11, 'Good morning'],
    [12, 'Good afternoon'],
    [17, 'Good afternoon'],
    [18, 'Good evening'],
    [23, 'Good evening'],
  ])('at %i h: %s', (hour, greeting) => {
    expect(greetingLine(hour, 'Dana')).toBe(`${greeting}, Dana!`)
  })
})

describe('rank as a word', () => {
  it.each([
    [1, '1st'], [2, '2nd'], [3, '3rd'], [4, '4th'], [11, '11th'], [12, '12th'], [13, '13th'],
    [21, '21st'], [22, '22nd'], [101, '101st'], [111, '111th'], [112, '112th'], [113, '113th'],
    [0, 'Unranked'], [null, 'Unranked'], [undefined, 'Unranked'],
  ])('%s reads %s', (rank, text) => {
    expect(ordinal(rank)).toBe(text)
  })
})

describe('level picture by points', () => {
  it.each([
    [-5, 'Starter'], [0, 'Starter'], [null, 'Starter'], [1, 'Starter'], [12800, 'Starter'],
    [12801, 'Beginner'], [54400, 'Beginner'], [54401, 'Proficient'], [129600, 'Proficient'],
    [129601, 'Distinguished'], [249600, 'Distinguished'], [249601, 'Master'],
  ])('%s FFS: %s', (ffs, level) => {
    expect(ffsLevel(ffs)).toBe(level)
  })
})

describe('titles', () => {
  it.each([
    ['title-session-rookie', 'sessions'],
    ['title-power-user', 'sessions'],
    ['title-deep-work-sprinter', 'sessions'],
    ['title-task-starter', 'tasks'],
    ['title-executioner', 'tasks'],
    ['title-productivity-ace', 'tasks'],
    ['title-completionist', '%'],
    ['title-on-a-roll', 'days'],
  ])('%s counts in %s', (id, unit) => {
    expect(titleUnit(id)).toBe(unit)
  })

  it.each([
    [{ id: 'title-task-starter', title: 'Task Starter', description: '', target: 5 }, '5 tasks'],
    [{ id: 'title-completionist', title: 'Completionist', description: null, target: 90 }, '90%'],
    [{ id: 'title-on-a-roll', title: 'On a Roll', description: 'Keep going', target: 3 }, 'Keep going'],
  ])('a locked title reads its description or target: %j', (title, text) => {
    expect(lockedTitleText(title)).toBe(text)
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

  it.each([
    ['a server 45 s behind the local clock', { message: 'too late', server_time: 1_000_000 - 45_000 }, 'Your system clock is 45s ahead of server time. Session timing may be affected. Please sync your system clock.'],
    ['a server only 10 s away', { message: 'no', server_time: 1_000_000 + 10_000 }, QUICK_START_FAILED],
    ['no server time', { message: 'The name field is required.' }, QUICK_START_FAILED],
    ['no reply at all', 'network', QUICK_START_FAILED],
  ])('a refusal with %s', (_n, error, text) => {
    expect(quickStartFailure(error, 1_000_000)).toBe(text)
  })
})
