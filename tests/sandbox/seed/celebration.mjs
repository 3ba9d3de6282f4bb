// The end of a session and what comes of it: score summaries that reach every word of the
// celebration, the organization's leaderboard, the user's achievements, the music library and
// the referral code.

/** A participation id per celebration case: its summary is fixed, whatever the database holds. */
export const CELEBRATION_CASES = {
  9100: { name: 'no task done, full presence', task_completed: 0, task_committed: 3, presence_score: 95 },
  9101: { name: 'low presence, a third done', task_completed: 1, task_committed: 4, presence_score: 30 },
  9102: { name: 'low presence, two thirds done', task_completed: 1, task_committed: 3, presence_score: 40 },
  9103: { name: 'low presence, all done', task_completed: 3, task_committed: 3, presence_score: 22 },
  9104: { name: 'fair presence, a third done', task_completed: 1, task_committed: 5, presence_score: 55 },
  9105: { name: 'fair presence, two thirds done', task_completed: 2, task_committed: 4, presence_score: 70 },
  9106: { name: 'fair presence, all done', task_completed: 2, task_committed: 3, presence_score: 64.5 },
  9107: { name: 'strong presence, a third done', task_completed: 1, task_committed: 6, presence_score: 88 },
  9108: { name: 'strong presence, two thirds done', task_completed: 3, task_committed: 5, presence_score: 91.25 },
  9109: { name: 'strong presence, all done', task_completed: 4, task_committed: 4, presence_score: 97 },
  // The server will not complete this one.
  9199: { name: 'completion refused', task_completed: 2, task_committed: 2, presence_score: 80, refuse: true },
}

const TASK_TEXTS = [
  'Write the weekly report',
  'Review the pull requests of the release branch before the team meets on Thursday',
  'Plan the sprint',
  'Answer the support tickets',
  'Draft the onboarding guide',
  'Fix the flaky login test',
]

function caseSummary(pid, c) {
  const tasks = Array.from({ length: c.task_committed }, (_, i) => ({
    id: pid * 10 + i, context: TASK_TEXTS[i % TASK_TEXTS.length], is_completed: i < c.task_completed, is_old_task: i === 2,
  }))
  return {
    task_completed: c.task_completed, task_committed: c.task_committed, presence_score: c.presence_score,
    target_score: 7.5, points: c.task_completed * 10 + Math.round(c.presence_score / 10), tasks,
    ...(c.refuse ? { refuse: true } : {}),
  }
}

// ---- leaderboard -----------------------------------------------------------------------------

const FIRST = ['Ari', 'Bo', 'Cleo', 'Dev', 'Eli', 'Fay', 'Gus', 'Hana', 'Ivo', 'Jun', 'Kai', 'Lea', 'Milo', 'Nia', 'Oren', 'Pia', 'Quin', 'Rosa', 'Sami']
const LAST = ['Able', 'Baker', 'Chen', 'Dara', 'Ekwueme', 'Fisher', 'Garcia', 'Hoang', 'Ivanova', 'Jensen', 'Kowalski', 'Larsen', 'Moreau', 'Nakamura', 'Okafor', 'Petrov', 'Quispe', 'Rossi', 'Sato']
const POSITIONS = ['Engineer', 'Designer', 'Product Manager', 'Writer', 'Analyst', 'Team Lead']
const TITLES = [
  ['title-legendary-focus', 'Legendary Focus'],
  ['title-task-slayer', 'Task Slayer'],
  ['title-on-a-roll', 'On a Roll'],
  ['title-greenie', 'Greenie'],
  ['title-no-excuses', 'No Excuses'],
]
const BADGE_ICONS = [['🚀', 'Getting Started'], ['📅', 'Committed'], ['✅', 'Task Starter'], ['🧠', 'First Focus'], ['🔥', 'On Fire']]

function leaderboard(accountUser) {
  const people = [{ user_id: accountUser.id, name: accountUser.name, avatar: null }]
  for (let i = 0; i < FIRST.length; i++) people.push({ user_id: 502 + i, name: `${FIRST[i]} ${LAST[i]}`, avatar: null })
  return people.map((p, i) => ({
    ...p,
    position: POSITIONS[i % POSITIONS.length],
    // Counts per period and type; the user sits fifth of all time.
    all_time: { sessions: [38, 52, 47, 45, 41, 36, 33, 30, 28, 27, 25, 22, 20, 18, 15, 12, 10, 8, 5, 3][i], tasks: [90, 120, 70, 101, 88, 60, 75, 40, 52, 33, 28, 47, 19, 25, 14, 11, 9, 30, 6, 2][i] },
    month: { sessions: [9, 12, 7, 10, 0, 6, 4, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0][i], tasks: [21, 30, 11, 25, 0, 14, 8, 0, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0][i] },
    week: { sessions: [3, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0][i], tasks: [6, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0][i] },
    last_month: { sessions: [0, 0, 14, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0][i], tasks: [0, 0, 31, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0][i] },
    rank_change: i % 4 === 3 ? 0 : (i % 3) + 1,
    rank_direction: ['up', 'down', 'up', 'same'][i % 4],
    equipped_title_id: i < TITLES.length ? TITLES[i][0] : null,
    equipped_title: i < TITLES.length ? TITLES[i][1] : null,
    badges: BADGE_ICONS.map(([icon, name], b) => (b <= i % 6 ? { icon, name } : { icon: null, name })),
  }))
}

// ---- achievements ----------------------------------------------------------------------------

const badge = (id, title, description, category, tier, target, progress) => ({
  id, title, description, category, icon: null, has_badge: true, badge_name: title, badge_tier: tier, target, progress,
  is_unlocked: progress >= target,
})

function achievements(now, stats) {
  const iso = (daysAgo) => new Date(now - daysAgo * 86_400_000).toISOString()
  const list = [
    // Rank: the old category name is still in use for the first steps.
    { id: 'rank-1', title: 'Starter', description: 'Join your first Tarnwick session.', category: 'getting-started', icon: '🚀', has_badge: true, badge_name: 'Starter', badge_tier: 1, target: 1, progress: 1, unlocked: true, unlocked_at: iso(40) },
    { id: 'rank-2', title: 'Beginner', description: 'Complete 5 sessions.', category: 'rank', icon: '🚀', has_badge: true, badge_name: 'Beginner', badge_tier: 2, target: 5, progress: 5, unlocked: true, unlocked_at: iso(30) },
    { id: 'rank-3', title: 'Emergent', description: 'Complete 25 sessions.', category: 'rank', icon: '🚀', has_badge: true, badge_name: 'Emergent', badge_tier: 3, target: 25, progress: stats.sessions, unlocked: false },
    { id: 'rank-4', title: 'Proficient', description: 'Complete 60 sessions.', category: 'rank', icon: '🚀', has_badge: true, badge_name: 'Proficient', badge_tier: 4, target: 60, progress: stats.sessions, unlocked: false },
    badge('att-10', 'Committed', 'Attend 10 Tarnwick sessions.', 'attendance', 1, 10, stats.sessions),
    badge('att-25', 'Regular', 'Attend 25 Tarnwick sessions.', 'attendance', 2, 25, stats.sessions),
    badge('att-50', 'Dedicated', 'Attend 50 Tarnwick sessions.', 'attendance', 3, 50, stats.sessions),
    badge('att-120', 'Seasoned Pro', 'Attend 120 Tarnwick sessions.', 'attendance', 4, 120, stats.sessions),
    badge('att-200', 'Tarnwick Expert', 'Attend 200 Tarnwick sessions.', 'attendance', 5, 200, stats.sessions),
    badge('task-5', 'Task Starter', 'Complete 5 tasks in Tarnwick.', 'tasks', 1, 5, stats.tasks),
    badge('task-20', 'Task Builder', 'Complete 20 tasks in Tarnwick.', 'tasks', 2, 20, stats.tasks),
    badge('task-50', 'Task Achiever', 'Complete 50 tasks in Tarnwick.', 'tasks', 3, 50, stats.tasks),
    badge('task-150', 'Task Champion', 'Complete 150 tasks in Tarnwick.', 'tasks', 4, 150, stats.tasks),
    badge('task-300', 'Task Ninja', 'Complete 300 tasks in Tarnwick.', 'tasks', 5, 300, stats.tasks),
    badge('focus-60', 'First Focus', 'Accumulate 60 minutes of focus time in Tarnwick.', 'focus', 1, 60, stats.minutes),
    badge('focus-300', 'Focus Builder', 'Accumulate 300 minutes (5 hrs) of focus time.', 'focus', 2, 300, stats.minutes),
    badge('focus-750', 'Deep Focuser', 'Accumulate 750 minutes (12.5 hrs) of focus time.', 'focus', 3, 750, stats.minutes),
    badge('focus-2000', 'Flow State Pro', 'Accumulate 2,000 minutes (33 hrs) of focus time.', 'focus', 4, 2000, stats.minutes),
    badge('focus-5000', 'Focus Legend', 'Accumulate 5,000 minutes (83 hrs) of focus time.', 'focus', 5, 5000, stats.minutes),
    badge('streak-3', 'On Fire', 'Attend Tarnwick for 3 consecutive workdays.', 'streak', 1, 3, stats.streak),
    badge('streak-6', 'Unstoppable', 'Attend Tarnwick for 6 consecutive workdays.', 'streak', 2, 6, stats.streak),
    badge('streak-15', 'Habit Former', 'Attend Tarnwick for 15 consecutive workdays.', 'streak', 3, 15, stats.streak),
    badge('streak-20', 'Momentum Builder', 'Attend Tarnwick for 20 consecutive workdays.', 'streak', 4, 20, stats.streak),
    badge('streak-30', 'Streak Legend', 'Attend Tarnwick for 30 consecutive workdays.', 'streak', 5, 30, stats.streak),
    // Titles, earned along the way.
    { id: 'title-getting-started', title: 'Getting Started', description: 'Finish your first session.', category: 'title', has_badge: false, target: 1, progress: 1, isUnlocked: true, unlockedAt: iso(40) },
    { id: 'title-task-starter', title: 'Task Starter', description: '', category: 'title', has_badge: true, badge_name: 'Task Starter', badge_tier: 1, target: 5, progress: stats.tasks, is_unlocked: stats.tasks >= 5, unlocked_at: iso(20) },
    { id: 'title-completionist', title: 'Completionist', description: 'Finish every committed task in 10 sessions.', category: 'title', has_badge: true, badge_name: 'Completionist', badge_tier: 2, target: 100, progress: 64, is_unlocked: false },
    { id: 'title-on-a-roll', title: 'On a Roll', description: 'Keep a 5-day streak.', category: 'title', has_badge: false, icon: '🎯', target: 5, progress: stats.streak, is_unlocked: false },
  ]
  for (const a of list) if ((a.is_unlocked || a.unlocked) && !a.unlocked_at && !a.unlockedAt) a.unlocked_at = iso(10)
  return list
}

export function seed(now, db) {
  // Attendance one short of the first badge: completing a session unlocks it.
  const progress = { sessions: 9, tasks: 23, minutes: 320, streak: 4 }
  return {
    celebrationCases: Object.fromEntries(Object.entries(CELEBRATION_CASES).map(([pid, c]) => [pid, caseSummary(Number(pid), c)])),
    leaderboard: leaderboard(db.accountUser),
    achievementProgress: progress,
    achievements: achievements(now, progress),
    tracks: [
      { id: 1, title: 'Calm Waves', author: 'Velmora Studio', duration: '0:24', filename: 'calm-waves.wav' },
      { id: 2, title: 'Rain Study', author: 'Velmora Studio', duration: '0:20', filename: 'rain-study.wav' },
      { id: 3, title: 'Night Drive', author: null, duration: '0:28', filename: 'night-drive.wav' },
      { id: 4, title: 'Morning Light', author: 'Velmora Studio', duration: '0:16', filename: 'morning-light.wav' },
    ],
    referralCode: 'DANA-7001-FOCUS',
    invitations: [],
  }
}
