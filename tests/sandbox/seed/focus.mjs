// Tasks of the user and of the people in sessions, and the reactions sent.
export function seed(now, db) {
  const me = db.productUser.user_id
  const task = (id, context, fields = {}) => ({ id, context, is_completed: false, session_id: null, source: null, source_id: null, is_old_task: false, user_id: me, ...fields })
  return {
    tasks: [
      task(11, 'Write the weekly report'),
      task(12, 'Review pull requests', { is_completed: true, session_id: 2 }),
      task(13, 'Outline the onboarding guide for new teammates, with links to every tool', { is_old_task: true }),
      task(14, 'Ship the beta', { source: 'plavex', source_id: 5101 }),
      task(21, 'Sketch the landing page', { session_id: 2, user_id: 7002 }),
      task(22, 'Answer support tickets', { session_id: 2, user_id: 7002, is_completed: true }),
      task(23, 'Plan the sprint', { session_id: 2, user_id: 7002 }),
      task(24, 'Refactor the billing module', { session_id: 2, user_id: 7002 }),
      task(31, 'Prepare the quarterly numbers', { session_id: 4, user_id: 7003 }),
      task(32, 'Draft the hiring plan', { session_id: 4, user_id: 7004, is_completed: true }),
    ],
    reactions: [],
  }
}
