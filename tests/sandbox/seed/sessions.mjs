// Focus sessions of the demo organisation.
export function seed(now) {
  const iso = (ms) => new Date(ms).toISOString()
  return {
    sessions: [
      { id: 1, name: 'Morning Focus', type: 'standard', status: 'waiting', duration: 50, is_public: 1, participants: [], booked: false, registered: false, is_owner: true, utc: { start_date: iso(now + 3_600_000), end_date: iso(now + 6_600_000) } },
      { id: 2, name: 'Drop-in Deep Work', type: 'drop-in', status: 'ongoing', duration: 60, is_public: 1, participants: [], booked: false, registered: true, is_owner: false, utc: { start_date: iso(now - 600_000), end_date: iso(now + 3_000_000) } },
      { id: 3, name: 'Yesterday Sprint', type: 'standard', status: 'ended', duration: 25, is_public: 0, participants: [], booked: true, registered: true, is_owner: true, utc: { start_date: iso(now - 86_400_000), end_date: iso(now - 84_900_000) } },
    ],
  }
}
