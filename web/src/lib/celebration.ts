// What the celebration says and plays at the end of a focus session, chosen by how present the
// user was and how many of the committed tasks got done.

export interface CelebrateMessage {
  /** The spoken clip in the program's `sounds` folder. */
  sound: string
  text: string
}

export interface CelebrateSummary {
  task_completed: number
  task_committed: number
  presence_score: number
}

type PresenceBucket = '0-40' | '41-70' | '71-100'
type TaskBucket = '1/3' | '2/3' | '3/3'

export const NO_TASK_MESSAGE: CelebrateMessage = {
  sound: 'celebrate_0_0.wav',
  text: 'You showed up today, and that matters. Some days are just about keeping the habit alive, even if nothing gets checked off. That consistency of showing up is the foundation — the wins will follow',
}

// The clips of the middle and top buckets are named "40_70" and "70_100"; the buckets themselves
// are bounded at 40 and 70.
export const CELEBRATE_MESSAGES: Record<PresenceBucket, Record<TaskBucket, CelebrateMessage>> = {
  '0-40': {
    '1/3': {
      sound: 'celebrate_0_40_1_3.wav',
      text: 'Today is feedback, not a setback. You showed up and got started — that’s already progress. Every small step forward counts toward building consistency.',
    },
    '2/3': {
      sound: 'celebrate_0_40_2_3.wav',
      text: 'You made meaningful progress even with low focus today — that shows dedication. Choosing to keep going, even when it’s tough, is exactly what builds resilience and consistency over time.',
    },
    '3/3': {
      sound: 'celebrate_0_40_3_3.wav',
      text: 'All tasks done — even with low focus, you kept going. Turning a challenging session into full completion shows that you can stay steady and make progress no matter the circumstances.',
    },
  },
  '41-70': {
    '1/3': {
      sound: 'celebrate_40_70_1_3.wav',
      text: 'You put in the work and kept the habit alive today, even if focus wasn’t perfect. That choice matters — because momentum is built one session at a time, and you’re showing that you’re in it for the long game.',
    },
    '2/3': {
      sound: 'celebrate_40_70_2_3.wav',
      text: 'This was a strong effort! You pushed through and got most of your tasks done, which shows that your consistency is taking root. Every session like this compounds into steady progress and better focus moving forward.',
    },
    '3/3': {
      sound: 'celebrate_40_70_3_3.wav',
      text: 'Great job clearing all your tasks! This is the kind of day that reminds you what you’re capable of. Moments like this build confidence, strengthen your momentum, and show just how far your consistency can take you.',
    },
  },
  '71-100': {
    '1/3': {
      sound: 'celebrate_70_100_1_3.wav',
      text: 'Your focus was strong today, and that’s a win in itself. Even with just a few tasks done, this kind of presence sets the stage up tomorrow’s success.',
    },
    '2/3': {
      sound: 'celebrate_70_100_2_3.wav',
      text: 'Fantastic work today — your presence and focus were strong, and it shows in how much progress you made. You’re steadily turning effort into results, and that consistency is building powerful momentum.',
    },
    '3/3': {
      sound: 'celebrate_70_100_3_3.wav',
      text: 'Outstanding session! You showed up with full focus and energy and completed everything you set out to do. This is the kind of consistent, focused effort that leads to big breakthroughs over time — keep this up and the results will speak for themselves.',
    },
  },
}

function presenceBucket(score: number): PresenceBucket {
  if (score <= 40) return '0-40'
  if (score <= 70) return '41-70'
  return '71-100'
}

// Completed tasks without any committed one give no finite ratio: they count as all done.
function taskBucket(ratio: number): TaskBucket {
  if (ratio <= 0.33) return '1/3'
  if (ratio <= 0.66) return '2/3'
  return '3/3'
}

/** The text and clip for a summary; nothing completed always gets the first one. */
export function pickCelebrateMessage(summary: CelebrateSummary): CelebrateMessage {
  if (!summary.task_completed) return NO_TASK_MESSAGE
  const ratio = summary.task_completed / summary.task_committed
  return CELEBRATE_MESSAGES[presenceBucket(summary.presence_score)][taskBucket(ratio)]
}

/** The first `limit` words, with "…" when there were more. */
export function firstWords(text: string, limit: number): string {
  const words = text.split(/\s+/).filter(Boolean)
  return words.length > limit ? `${words.slice(0, limit).join(' ')}…` : words.join(' ')
}

export const FOLDED_WORDS = 10
export const UNFOLDED_WORDS = 50

/** A received reaction's emoji; any other reaction text is shown as it came. */
export function reactionEmoji(reaction: string): string {
  switch (reaction) {
    case 'heart':
      return '❤️'
    case 'like':
      return '👍'
    case 'fire':
      return '🔥'
    default:
      return reaction
  }
}
