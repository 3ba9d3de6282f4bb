// Tasks, of the user and of sessions.
export function seed() {
  return {
    tasks: [
      { id: 11, context: 'Write the weekly report', is_completed: false, session_id: null, source: null, source_id: null },
      { id: 12, context: 'Review pull requests', is_completed: true, session_id: 2, source: null, source_id: null },
    ],
  }
}
