import { describe, expect, it } from 'vitest'
import {
  LowPresenceMonitor,
  SampleCounter,
  SlotRecorder,
  currentSlotIndex,
  fillNullSlots,
  getSlotIndexFromElapsed,
  prefillPresent,
  presenceIconClass,
  presenceSample,
  presenceScore,
  slotCount,
  withSlot,
  withStoredSlots,
  type CompletedSlot,
} from './presence'
import type { PresenceRecord } from '@/types/presence'

describe('samples and slots', () => {
  it.each([
    [0, 0, 0],
    [10, 10, 100],
    [3, 1, 33],
    [3, 2, 67],
    [7, 5, 71],
    [1000, 0, 0],
  ])('%i frames with %i faces give %d', (examined, faces, sample) => {
    expect(presenceSample(examined, faces)).toBe(sample)
  })

  // Each second: the faces seen in the frames examined (true or false each), or 'forget' when the
  // detector stopped before that second.
  it.each<[string, (boolean[] | 'forget')[], number[]]>([
    ['a second without an examined frame carries the last examined one', [[true, true], [], [], [true, false]], [100, 100, 100, 50]],
    // A frozen camera or a detector that fails on every frame: a short while carried, then absent.
    ['a frame then silence carries for a few seconds, then counts as not present', [[true], [], [], [], [], [], [true]], [100, 100, 100, 100, 0, 0, 100]],
    ['each examined second starts the carrying afresh', [[true], [], [], [], [false, true], [], [], [], []], [100, 100, 100, 100, 50, 50, 50, 50, 0]],
    ['a carried absence stays an absence', [[false], [], [true]], [0, 0, 100]],
    ['nothing examined yet counts as not present', [[], [], [true]], [0, 0, 100]],
    ['a stopped detector carries nothing', [[true], 'forget', [], []], [100, 0, 0]],
    ['a detector started again carries its own frames', [[true], 'forget', [], [false, true], []], [100, 0, 50, 50]],
  ])('%s', (_name, seconds, samples) => {
    const counter = new SampleCounter()
    const taken: number[] = []
    for (const second of seconds) {
      if (second === 'forget') {
        counter.forget()
        continue
      }
      second.forEach((face) => counter.frame(face))
      taken.push(counter.take())
    }
    expect(taken).toEqual(samples)
  })

  it.each([
    [[100, 100, 100, 100, 100], 100],
    [[50, 50, 50, 50, 50], 50],
    [[2, 2, 2, 2, 2], 0],
    [[3, 3, 3, 3, 3], 5],
    [[100, 0, 100, 0, 100], 60],
  ])('five samples %j make a slot of %d', (samples, value) => {
    const r = new SlotRecorder(2)
    const closed = samples.map((s) => r.add(0, s))
    expect(closed).toEqual([null, null, null, null, { index: 0, value }])
  })

  it('counts samples across a change of slot: the slot current at the fifth takes the value', () => {
    const r = new SlotRecorder(3)
    for (const i of [0, 0, 0, 1]) r.add(i, 100)
    expect(r.add(1, 100)).toEqual({ index: 1, value: 100 })
  })

  it('records nothing at or past the slot count, and nothing below 0', () => {
    const r = new SlotRecorder(1)
    for (let i = 0; i < 5; i++) expect(r.add(1, 100)).toBeNull()
    for (let i = 0; i < 5; i++) expect(r.add(-1, 100)).toBeNull()
  })

  it.each<[string, PresenceRecord, CompletedSlot, PresenceRecord]>([
    ['a slot takes its value', [null, null], { index: 1, value: 40 }, [null, 40]],
    ['a full slot fills the gap after an earlier slot with 100', [80, null, null, null, null], { index: 3, value: 100 }, [80, 100, 100, 100, null]],
    ['a slot below 100 leaves the gap', [80, null, null, null, null], { index: 3, value: 40 }, [80, null, null, 40, null]],
    ['nothing before it: no gap to fill', [null, null, null, null, null], { index: 3, value: 100 }, [null, null, null, 100, null]],
    ['a slot past the record changes nothing', [10], { index: 1, value: 100 }, [10]],
  ])('%s', (_name, record, slot, after) => {
    expect(withSlot(record, slot)).toEqual(after)
  })

  it('takes a stored record\'s values only where the record holds none', () => {
    expect(withStoredSlots([100, null, 0, null, null], [20, 40, 60, null, 80])).toEqual([100, 40, 0, null, 80])
  })
})

describe('slot index', () => {
  it.each([
    [0, 0],
    [4.9, 0],
    [5, 1],
    [59, 11],
    [-3, 0],
    [Number.NaN, 0],
  ])('%d s after the start is slot %i', (seconds, index) => {
    expect(getSlotIndexFromElapsed(seconds)).toBe(index)
  })

  it.each([
    // duration, remaining, index
    [3600, 3600, 0],
    [3600, 3599, 0],
    [3600, 3595, 1],
    [3600, 0, 719],
    [3600, 4000, 0], // more left than the duration: the start
    [3600, -10, 719],
    [0, 0, 0], // a participation without a start has no slots: never slot -1
    [4, 0, 0],
  ])('duration %i with %i s left is slot %i', (duration, remaining, index) => {
    expect(currentSlotIndex(duration, remaining)).toBe(index)
  })

  it.each([
    [3600, 720],
    [3604, 720],
    [0, 0],
    [-5, 0],
    [Number.NaN, 0],
  ])('duration %d holds %i slots', (duration, count) => {
    expect(slotCount(duration)).toBe(count)
  })
})

describe('record and score', () => {
  it('fills empty slots in order while items last', () => {
    expect(fillNullSlots([1, 2], [null, 5, null, null])).toEqual([1, 5, 2, null])
    expect(fillNullSlots([], [null])).toEqual([null])
  })

  it('pre-fills empty slots up to the current one with 100', () => {
    expect(prefillPresent([null, 40, null, null], 2)).toEqual([100, 40, 100, null])
  })

  it.each([
    [[], 0, 0],
    [[null, null], 1, 0],
    [[100, 50, null, 0], 3, 50],
    [[100, 50, null, 0], 1, 75],
    [[33, 33, 34], 2, 33.33],
    [[100, 0, 0], 0, 100],
  ])('score of %j up to %i is %d', (record, index, score) => {
    expect(presenceScore(record, index)).toBe(score)
  })
})

describe('low presence', () => {
  it('raises a notice for five low slots, then needs five more and 120 s', () => {
    const m = new LowPresenceMonitor()
    const t0 = 1_000_000
    expect([29, 10, 0, 5].map((v) => m.push(v, t0))).toEqual([null, null, null, null])
    expect(m.push(20, t0)).toEqual([29, 10, 0, 5, 20])
    // the window was emptied: a sixth low value raises nothing
    expect(m.push(1, t0 + 5000)).toBeNull()
    for (const v of [1, 1, 1]) m.push(v, t0 + 10_000)
    expect(m.push(1, t0 + 60_000)).toBeNull() // five again, but within 120 s
    expect(m.push(1, t0 + 120_000)).toEqual([1, 1, 1, 1, 1])
  })

  it('a value of 30 in the window keeps it quiet', () => {
    const m = new LowPresenceMonitor()
    expect([29, 29, 30, 29, 29].map((v) => m.push(v, 0)).every((x) => x === null)).toBe(true)
  })
})

describe('presence colour of a participant', () => {
  it.each([
    [24.9, 'text-red'],
    [25, 'text-yellow-500'],
    [64.9, 'text-yellow-500'],
    [65, 'text-blue-700'],
    [0, 'text-red'],
  ])('%d shows %s', (score, cls) => {
    expect(presenceIconClass(score)).toBe(cls)
  })
})
