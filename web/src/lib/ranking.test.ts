import { describe, expect, it } from 'vitest'
import {
  badgeTip, changeText, countText, inviteHint, nameInitials, pageCount, pagerValues, podiumOrder, popoverPosition, ranksHeading,
  stackedBarWidth, tableRows, type RankingRow,
} from './ranking'

const row = (rank: number, user_id = 500 + rank, count = 50 - rank): RankingRow => ({ rank, user_id, name: `P${rank}`, count })

describe('podium', () => {
  it.each([
    [[], []],
    [[1], [1]],
    [[1, 2], [2, 1]],
    [[1, 2, 3], [2, 1, 3]],
  ])('ranks %j stand as %j', (ranks, order) => expect(podiumOrder(ranks.map((r) => row(r))).map((r) => r.rank)).toEqual(order))

  it.each([
    [30, 60, 50],
    [1, 60, 18], // never below 18 percent
    [60, 60, 100],
    [7, 0, 18], // a first row of 0 gives every bar 18
  ])('a count of %i against %i is %i%% wide', (count, first, width) => expect(stackedBarWidth(count, first)).toBe(width))

  it.each([
    [1, "You're the only one here! Invite teammates to compete."],
    [2, 'The competition is heating up! Invite a 3rd teammate.'],
    [3, "Know someone who'd make the top 3?"],
  ])('%i on the podium: %s', (n, hint) => expect(inviteHint(n)).toBe(hint))
})

describe('table rows', () => {
  it('leaves out the user ranked 5th and fills page 1 with an open slot ranked 9', () => {
    const rest = [4, 5, 6, 7, 8].map((r) => row(r))
    const rows = tableRows(rest, 505, 1)
    expect(rows.map((r) => [r.rank, r.name])).toEqual([[4, 'P4'], [6, 'P6'], [7, 'P7'], [8, 'P8'], [9, 'Open slot']])
    expect(rows[4]).toMatchObject({ id: -1, position: 'Not yet claimed', count: 0 })
  })

  it.each([
    [[], 1, [4, 5, 6, 7, 8]],
    [[row(4)], null, [4, 5, 6, 7, 8]],
    [[row(9), row(10)], 2, [9, 10]], // later pages are not filled
  ])('%#: ranks %j', (rest, page, ranks) => expect(tableRows(rest, 1, page).map((r) => r.rank)).toEqual(ranks))

  it.each([
    [[row(4), row(8)], 1, 'Ranks 4 – 8'],
    [[], 1, 'Ranks 4–8'],
    [[], 2, ''],
  ])('%#: heading %s', (rest, page, heading) => expect(ranksHeading(rest, page)).toBe(heading))
})

describe('pager', () => {
  it.each([
    // current page, per page, total, last page -> page size, items, pages
    [1, 8, 20, 3, 5, 15, 3], // page 1 holds 5 table rows; the server has 3 pages
    [2, 8, 20, 3, 8, 20, 3],
    [3, 8, 20, 3, 8, 20, 3],
    [1, 8, 2, 1, 5, 0, 1], // fewer than three rows: no negative total
    [1, 3, 3, 1, 1, 0, 1], // a page of three leaves no table row: size stays 1
    [1, 10, 13, 2, 7, 10, 2],
  ])('page %i of %i per page, %i in all (last %i): size %i, %i items, %i pages', (current, per, total, last, size, items, pages) => {
    const v = pagerValues({ current_page: current, per_page: per, total, last_page: last })
    expect([v.pageSize, v.totalItems]).toEqual([size, items])
    expect(pageCount(v.totalItems, v.pageSize)).toBe(pages)
  })
})

describe('profile card', () => {
  it.each([
    [790, 100, 566, 100], // left of the click
    [100, 100, 108, 100], // right of the click
    [230, 700, 238, 552], // no room on the left; kept above the bottom
    [700, -20, 476, 8],
  ])('a click at x %i on a row at %i places the card at %i, %i', (x, top, wantX, wantY) => {
    expect(popoverPosition(x, top, 800, 800)).toEqual({ x: wantX, y: wantY })
  })

  it('keeps the card inside a window too narrow for either side', () => {
    expect(popoverPosition(150, 10, 300, 800)).toEqual({ x: 76, y: 10 })
  })

  it.each([
    [{ icon: '🔥', name: 'On Fire' }, 4, 'On Fire'],
    [{ icon: '🔥', name: null }, 4, 'Streak'],
    [{ icon: null, name: 'Hidden' }, 1, 'Attendance'],
    [{ icon: '🔥' }, 6, 'Badge'],
  ])('badge %j at %i: tip %s', (badge, place, tip) => expect(badgeTip(badge, place)).toBe(tip))
})

describe('texts', () => {
  it.each([
    [{ rank_direction: 'up', rank_change: 2 }, '+2'],
    [{ rank_direction: 'down', rank_change: 3 }, '-3'],
    [{ rank_direction: 'same', rank_change: 0 }, '—'],
  ])('%j reads %s', (r, text) => expect(changeText(r)).toBe(text))

  it.each([
    [1, 'sessions', '1 session completed'],
    [2, 'sessions', '2 sessions completed'],
    [0, 'tasks', '0 tasks completed'],
    [1, 'tasks', '1 task completed'],
  ] as const)('%i %s', (n, type, text) => expect(countText(n, type)).toBe(text))

  it.each([
    ['Dana Demo', 'DD'],
    ['ari', 'A'],
    ['  Jo Anne Smith ', 'JA'],
    ['', ''],
  ])('%s has initials %s', (name, initials) => expect(nameInitials(name)).toBe(initials))
})
