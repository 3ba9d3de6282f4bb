// The demo organisation and its signed-in user, as the account service and the product API know them.
export const DEMO_TOKEN = 'demo-access-token'

export function seed() {
  const org = { id: 12, name: 'Demo Organisation', uuid: '6f1d2c3b-0a9e-4f7d-8b6c-5a4e3d2c1b0a' }
  const accountUser = {
    id: 501,
    name: 'Dana Demo',
    email: 'dana@example.test',
    organizations: [{ id: org.id, name: org.name }, { id: 13, name: 'Side Project' }],
  }
  return {
    org,
    accountUser,
    productUser: { user_id: 7001, name: accountUser.name, email: accountUser.email, avatar: null, timezone: 'UTC', organization_id: org.id },
    userMeta: { sessions_completed: 12, total_focus_minutes: 640, streak: 3 },
  }
}
