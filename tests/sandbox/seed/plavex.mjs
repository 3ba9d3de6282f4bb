// The OKR service's huddles (one daily, one weekly) and their prioritised tasks.
export function seed() {
  return {
    huddles: [
      { huddle_id: 31, name: 'Product Daily', task_frequency: 'daily' },
      { huddle_id: 32, name: 'Weekly OKRs', task_frequency: 'weekly' },
    ],
    priorities: [
      { task_id: 5101, huddle_id: 31, task: { task_id: 5101, title: 'Ship the beta (final checks)', priority: '1-big', status: 'today' } },
      { task_id: 5102, huddle_id: 31, task: { task_id: 5102, title: 'Fix the sign-up e-mail', priority: '3-medium', status: 'in-progress' } },
      { task_id: 5103, huddle_id: 31, task: { task_id: 5103, title: 'Tidy the release notes', priority: '5-small', status: 'todo' } },
      { task_id: 5201, huddle_id: 32, task: { task_id: 5201, title: 'Reach 1,000 weekly users', priority: '1-big', status: 'for-review' } },
    ],
  }
}
