// Dashboard, account, settings, AI models and support.
export function seed(now) {
  const iso = (ms) => new Date(ms).toISOString()
  return {
    titles: [{ id: 1, name: 'Focused Novice' }, { id: 2, name: 'Deep Diver' }],
    notifications: [{ id: 1, context: 'Welcome to Velmora!', created_at: iso(now - 3_600_000) }],
    websites: [
      { name: 'Facebook', url: 'facebook.com', category: 'social' },
      { name: 'Slack', url: 'slack.com', category: 'communication' },
      { name: 'CNN', url: 'cnn.com', category: 'news' },
    ],
    models: [{ id: 1, name: 'Tiny Coach', filename: 'tiny.gguf', size: 64 }],
    support: [],
  }
}
