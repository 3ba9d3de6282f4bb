// Achievements, ranking, music and referral.
export function seed(now, db) {
  const iso = (ms) => new Date(ms).toISOString()
  return {
    achievements: [
      { id: 1, name: 'First Focus', category: 'sessions', has_badge: true, unlocked_at: iso(now - 86_400_000) },
      { id: 2, name: 'Three Day Streak', category: 'streak', has_badge: true, unlocked_at: null },
    ],
    ranking: [
      { rank: 1, user_id: 7002, name: 'Ari Able', value: 40 },
      { rank: 2, user_id: 7001, name: db.accountUser.name, value: 12 },
      { rank: 3, user_id: 7003, name: 'Bo Baker', value: 9 },
    ],
    tracks: [{ id: 1, title: 'Calm Waves', duration: 3 }, { id: 2, title: 'Rain Study', duration: 3 }],
  }
}
