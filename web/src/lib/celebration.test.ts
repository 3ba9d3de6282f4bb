import { describe, expect, it } from 'vitest'
import fs from 'node:fs'
import path from 'node:path'
import { CELEBRATE_MESSAGES, NO_TASK_MESSAGE, firstWords, pickCelebrateMessage, reactionEmoji } from './celebration'

describe('celebration feedback', () => {
  it.each([
    // completed, committed, presence, clip
    [0, 3, 95, 'celebrate_0_0.wav'],
    [0, 0, 10, 'celebrate_0_0.wav'],
    [1, 4, 40, 'celebrate_0_40_1_3.wav'], // 0.25; exactly 40 is low
    [1, 3, 0, 'celebrate_0_40_2_3.wav'], // 0.333… is above 0.33
    [2, 3, 12, 'celebrate_0_40_3_3.wav'], // 0.666… is above 0.66
    [33, 100, 40.01, 'celebrate_40_70_1_3.wav'], // exactly 0.33 stays in the first third
    [66, 100, 70, 'celebrate_40_70_2_3.wav'], // exactly 0.66 and exactly 70
    [3, 3, 55, 'celebrate_40_70_3_3.wav'],
    [1, 6, 70.5, 'celebrate_70_100_1_3.wav'],
    [1, 2, 88, 'celebrate_70_100_2_3.wav'],
    [4, 0, 100, 'celebrate_70_100_3_3.wav'], // done without a committed task: all done
  ])('%i of %i tasks at presence %d plays %s', (task_completed, task_committed, presence_score, sound) => {
    expect(pickCelebrateMessage({ task_completed, task_committed, presence_score }).sound).toBe(sound)
  })

  it('gives the first text whenever nothing was completed', () => {
    expect(pickCelebrateMessage({ task_completed: 0, task_committed: 3, presence_score: 95 }).text).toMatch(/^You showed up today, and that matters\./)
  })

  // The clips are rendered at build time from their own word list; it must say what the page shows.
  it('has a spoken clip with the same words for every text', () => {
    const list = fs.readFileSync(path.resolve(__dirname, '../../../resources/sounds/celebration.tsv'), 'utf8')
    const clips = new Map(
      list.split('\n').filter((l) => l && !l.startsWith('#')).map((l) => l.split('\t') as [string, string]),
    )
    const messages = [NO_TASK_MESSAGE, ...Object.values(CELEBRATE_MESSAGES).flatMap((row) => Object.values(row))]
    expect(messages).toHaveLength(10)
    for (const m of messages) expect(clips.get(m.sound)).toBe(m.text)
    expect(clips.size).toBe(10)
  })
})

describe('folding the feedback', () => {
  const words = (n: number) => Array.from({ length: n }, (_, i) => `w${i + 1}`).join(' ')
  it.each([
    [words(10), 10, words(10)],
    [words(11), 10, `${words(10)}…`],
    [`  ${words(3)}\n`, 10, words(3)],
    [words(60), 50, `${words(50)}…`],
    [words(50), 50, words(50)],
  ])('%#: first words', (text, limit, want) => expect(firstWords(text, limit)).toBe(want))
})

describe('reactions', () => {
  it.each([
    ['heart', '❤️'],
    ['like', '👍'],
    ['fire', '🔥'],
    ['clap', 'clap'],
    ['<b>x</b>', '<b>x</b>'],
  ])('%s shows %s', (reaction, emoji) => expect(reactionEmoji(reaction)).toBe(emoji))
})
