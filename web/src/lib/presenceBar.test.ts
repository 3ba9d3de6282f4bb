import { describe, expect, it } from 'vitest'
import { columnAt, presenceColumns, presenceLevel, twelveHour } from './presenceBar'

describe('presence levels', () => {
  it.each([
    [100, 'High'],
    [65, 'High'],
    [64.99, 'Medium'],
    [64.5, 'Medium'],
    [20, 'Medium'],
    [19.99, 'Low'],
    [0, 'Low'],
    [null, 'No Record'],
  ])('%s is %s', (v, level) => expect(presenceLevel(v as number | null)).toBe(level))
})

describe('presence columns', () => {
  it('a record of 720 slots gives columns of 7 or 8 slots, each their mean', () => {
    // Slot i holds i, so a column's mean is the middle of the slots it covers.
    const columns = presenceColumns(Array.from({ length: 720 }, (_, i) => i), 719, false)
    expect(columns).toHaveLength(100)
    expect(columns[0]).toBe(3) // slots 0..6
    expect(columns[2]).toBe(17) // slots 14..20
    expect(columns[4]).toBe(31.5) // slots 28..35
    const widths = Array.from({ length: 100 }, (_, n) => Math.floor(((n + 1) * 720) / 100) - Math.floor((n * 720) / 100))
    expect(new Set(widths)).toEqual(new Set([7, 8]))
  })

  it('a record of 50 slots leaves every second column empty', () => {
    const columns = presenceColumns(Array(50).fill(80), 49, false)
    expect(columns.filter((c) => c === null)).toHaveLength(50)
    expect(columns[0]).toBeNull()
    expect(columns[1]).toBe(80)
  })

  it('columns after the slot reached are empty unless the record is complete', () => {
    const data = Array(100).fill(90)
    expect(presenceColumns(data, 10, false).slice(10, 12)).toEqual([90, null])
    expect(presenceColumns(data, 10, true)[50]).toBe(90)
  })

  it('nulls are left out of a mean; a column of nulls or of no slot is empty', () => {
    const columns = presenceColumns([null, 40, 60, null], 3, true)
    expect(columns[0]).toBeNull() // covers no slot
    expect(columns[24]).toBeNull() // slot 0 only, null
    expect(columns[49]).toBe(40)
    expect(presenceColumns([null, 40, 60, null, 70, 80].concat(Array(194).fill(null)), 199, true)[1]).toBe(60) // slots 2..3
  })
})

describe('clock times under the bar', () => {
  it.each([
    ['14:05', '2:05 PM'],
    ['00:30', '12:30 AM'],
    ['12:00', '12:00 PM'],
    ['9:05', '9:05 AM'],
    ['2:05 pm', '2:05 PM'],
    ['11:59 PM', '11:59 PM'],
  ])('%s is shown as %s', (input, want) => expect(twelveHour(input)).toBe(want))
})

it('the column under the pointer', () => {
  expect(columnAt(0, 300)).toBe(0)
  expect(columnAt(150, 300)).toBe(50)
  expect(columnAt(300, 300)).toBe(99)
  expect(columnAt(-5, 300)).toBe(0)
})
