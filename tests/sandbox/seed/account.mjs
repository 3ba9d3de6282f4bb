// Dashboard, account, settings, AI models and support: the user's points and level, titles,
// notifications of every category, the blocker's site list, the model catalogue, older history
// and support tickets.
const TITLE_IDS = [
  'committed', 'completionist', 'consistency-builder', 'dedicated', 'deep-work-sprinter', 'efficient-operator',
  'executioner', 'getting-started', 'greenie', 'iron-discipline', 'legendary-focus', 'marathoner', 'no-excuses',
  'on-a-roll', 'power-user', 'productivity-ace', 'relentless', 'session-rookie', 'task-slayer', 'task-starter',
  'unstoppable',
]
const words = (slug) => slug.split('-').map((w) => w[0].toUpperCase() + w.slice(1)).join(' ')

export function seed(now, db) {
  const iso = (ms) => new Date(ms).toISOString()
  const unlocked = new Set(['getting-started', 'greenie', 'session-rookie', 'task-starter', 'on-a-roll'])
  const titles = TITLE_IDS.map((slug, i) => ({
    id: `title-${slug}`,
    title: words(slug),
    // Two locked titles go without a description: the page then shows their target.
    description: slug === "task-slayer" || slug === "marathoner" ? "" : `Reached the ${words(slug)} milestone.`,
    unlocked: unlocked.has(slug),
    unlocked_at: unlocked.has(slug) ? iso(now - (i + 1) * 86_400_000) : null,
    progress: unlocked.has(slug) ? 10 : (i * 3) % 17,
    target: 5 + i * 5,
  }))
  return {
    // The account service's user, with the parts of the name the pages greet by.
    accountUser: { ...db.accountUser, given_name: 'Dana', family_name: 'Demo', position: 'Product Designer' },
    productUser: {
      ...db.productUser,
      ffs: 60450,
      rank: 2,
      achievement_earned: 7,
      level: { rank: 'Proficient', title: 'Task Starter', progress: 42 },
    },
    userMeta: {
      ...db.userMeta,
      stats: {
        session_completed: 6, total_session_duration: 310, ave_session_duration: 52,
        goal: { today_completed: 1, daily_target: 4, remaining_sessions: 3, progress_percentage: 25, goal_met: false },
        indicators: { missing_yesterday: false, has_today_record: true },
      },
    },
    titles,
    equippedTitleId: null,
    notifications: [
      { id: 1, category: 'user_session_invite', context: 'Ari Able invited you to "Afternoon Deep Work".', created_at: iso(now - 600_000), session_id: 5 },
      { id: 2, category: 'system_update', context: 'Velmora 1.4.0 is available.\nIt brings a calmer dashboard.', created_at: iso(now - 3_600_000) },
      { id: 3, category: 'user_session_start', context: 'Team Standup Focus has started.', created_at: iso(now - 1_800_000) },
      { id: 4, category: 'user_notification', context: 'Bo Baker removed "Old Sprint" <b>(deleted)</b>.', created_at: iso(now - 7_200_000) },
      { id: 5, category: 'calendar_digest', context: 'A kind of notification this version does not know.', created_at: iso(now - 9_000_000) },
    ],
    websites: [
      { name: 'Facebook', url: 'facebook.com', category: 'social-media' },
      { name: 'Instagram', url: 'instagram.com', category: 'social-media' },
      { name: 'Reddit', url: 'reddit.com', category: 'social-media' },
      { name: 'Steam', url: 'store.steampowered.com', category: 'gaming' },
      { name: 'Twitch', url: 'twitch.tv', category: 'gaming' },
      { name: 'Discord', url: 'discord.com', category: 'communication' },
      { name: 'WhatsApp Web', url: 'web.whatsapp.com', category: 'communication' },
      { name: 'Binance', url: 'binance.com', category: 'crypto' },
      { name: 'CNN', url: 'cnn.com', category: 'news' },
      { name: 'BBC News', url: 'bbc.com', category: 'news' },
      { name: 'Amazon', url: 'amazon.com', category: 'e-commerce' },
      { name: 'eBay', url: 'ebay.com', category: 'e-commerce' },
      // Not one of the preset categories: never blocked in preset mode.
      { name: 'Stock Tips', url: 'stocktips.example', category: 'finance' },
    ],
    models: [
      { id: 1, name: 'Tiny Coach', size: '4 KB', filename: 'tiny-coach/tiny-coach.gguf' },
      { id: 2, name: 'Pocket Coach', size: '8 KB', filename: 'pocket-coach/pocket-coach-q4.gguf' },
    ],
    // Older participations than the seeded sessions, so that the history has several pages.
    pastHistory: Array.from({ length: 6 }, (_, i) => ({
      participant_id: 880 + i,
      start: now - (3 + i) * 86_400_000,
      type: i % 2 ? 'drop-in' : 'standard',
      duration: 30 + i * 10,
      ffs: 40 + i * 5,
      presence: 50 + i * 7,
    })),
    support: [
      {
        id: 1, reference_id: 'VLM-1042', type: 'bug', subject: 'Timer froze after waking the laptop',
        description: 'The countdown stopped at 12:40.\nIt came back after a reload.\n<script>alert(1)</script> is what the log showed.',
        status: 'in_progress', created_at: iso(now - 2 * 86_400_000), images: [],
        replies: [
          { message: 'Thanks, we could reproduce it.\nA fix is on its way.', created_at: iso(now - 86_400_000), user: { name: 'Rae from Support' } },
          { message: 'Could you send the log file?', created_at: iso(now - 43_200_000), user: null },
        ],
      },
      {
        id: 2, reference_id: 'VLM-1043', type: 'feature', subject: 'Weekly focus report',
        description: 'A short summary every Friday would help.', status: 'open', created_at: iso(now - 86_400_000), images: [], replies: [],
      },
    ],
  }
}
