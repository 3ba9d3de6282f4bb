// Demo data of the sandbox: one organisation, one user, sessions, tasks,
// achievements and rankings.
export const DEMO_TOKEN = 'demo-access-token'

export function seed() {
  const org = { id: 12, name: 'Demo Organisation', uuid: '6f1d2c3b-0a9e-4f7d-8b6c-5a4e3d2c1b0a' }
  const accountUser = {
    id: 501,
    name: 'Dana Demo',
    email: 'dana@example.test',
    organizations: [{ id: org.id, name: org.name }, { id: 13, name: 'Side Project' }],
  }
  const now = Date.now()
  const iso = (ms) => new Date(ms).toISOString()
  const sessions = [
    { id: 1, name: 'Morning Focus', type: 'standard', status: 'waiting', duration: 50, is_public: 1, participants: [], booked: false, registered: false, is_owner: true, utc: { start_date: iso(now + 3_600_000), end_date: iso(now + 6_600_000) } },
    { id: 2, name: 'Drop-in Deep Work', type: 'drop-in', status: 'ongoing', duration: 60, is_public: 1, participants: [], booked: false, registered: true, is_owner: false, utc: { start_date: iso(now - 600_000), end_date: iso(now + 3_000_000) } },
    { id: 3, name: 'Yesterday Sprint', type: 'standard', status: 'ended', duration: 25, is_public: 0, participants: [], booked: true, registered: true, is_owner: true, utc: { start_date: iso(now - 86_400_000), end_date: iso(now - 84_900_000) } },
  ]
  return {
    org,
    accountUser,
    productUser: { user_id: 7001, name: accountUser.name, email: accountUser.email, avatar: null, timezone: 'UTC', organization_id: org.id },
    userMeta: { sessions_completed: 12, total_focus_minutes: 640, streak: 3 },
    sessions,
    tasks: [
      { id: 11, context: 'Write the weekly report', is_completed: false, session_id: null, source: null, source_id: null },
      { id: 12, context: 'Review pull requests', is_completed: true, session_id: 2, source: null, source_id: null },
    ],
    achievements: [
      { id: 1, name: 'First Focus', category: 'sessions', has_badge: true, unlocked_at: iso(now - 86_400_000) },
      { id: 2, name: 'Three Day Streak', category: 'streak', has_badge: true, unlocked_at: null },
    ],
    ranking: [
      { rank: 1, user_id: 7002, name: 'Ari Able', value: 40 },
      { rank: 2, user_id: 7001, name: accountUser.name, value: 12 },
      { rank: 3, user_id: 7003, name: 'Bo Baker', value: 9 },
    ],
    titles: [{ id: 1, name: 'Focused Novice' }, { id: 2, name: 'Deep Diver' }],
    notifications: [{ id: 1, context: 'Welcome to Velmora!', created_at: iso(now - 3_600_000) }],
    websites: [
      { name: 'Facebook', url: 'facebook.com', category: 'social' },
      { name: 'Slack', url: 'slack.com', category: 'communication' },
      { name: 'CNN', url: 'cnn.com', category: 'news' },
    ],
    tracks: [{ id: 1, title: 'Calm Waves', duration: 3 }, { id: 2, title: 'Rain Study', duration: 3 }],
    models: [{ id: 1, name: 'Tiny Coach', filename: 'tiny.gguf', size: 64 }],
    huddles: [{ id: 31, name: 'Weekly OKRs' }],
    support: [],
  }
}
