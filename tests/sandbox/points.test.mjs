// The points of a completed session add up: the celebration's summary, the history row and the
// user's total on the dashboard count the same points, once, and keep them across a restart.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import path from 'node:path'
import { start, tempFolder } from './launch.mjs'

const call = async (base, pathname, init = {}) => {
  const r = await fetch(`${base}${pathname}`, {
    ...init,
    headers: { Authorization: 'Bearer demo-access-token', 'Content-Type': 'application/json' },
    body: init.body === undefined ? undefined : JSON.stringify(init.body),
  })
  const body = await r.json()
  assert.ok(r.ok, `${init.method ?? 'GET'} ${pathname}: ${r.status} ${JSON.stringify(body)}`)
  return body
}

/** What the pages read of one participation: its summary's points, its history row's, the user's total on the dashboard. */
async function figures(base, pid) {
  const summary = (await call(base, `/api/v1/scores/${pid}/summary`)).data
  const history = (await call(base, '/api/v1/history?page=1&per_page=100')).data
  const ranking = (await call(base, '/api/v1/user/ranking?org_id=12')).data
  const user = (await call(base, '/api/v1/user')).data
  assert.equal(ranking.ffs, user.ffs)
  return { summary: summary.points, history: history.find((h) => h.participant_id === pid)?.ffs, total: user.ffs }
}

test('a completed session\'s points are its history row\'s, are added to the user\'s total once, and are kept across a restart', async () => {
  const folder = tempFolder()
  const stateFile = path.join(folder.dir, 'state.json')
  try {
    const first = await start({ stateFile })
    let pid
    let points
    let before
    try {
      before = (await call(first.base, '/api/v1/user')).data.ffs
      // A six-minute session with one task done and a presence of 90 on average.
      const { data: session } = await call(first.base, '/api/v1/sessions', {
        method: 'POST',
        body: { name: 'Six Minutes', type: 'drop-in', duration: 6, status: 'ongoing', schedule: '2026-01-01', time: '9:00 AM' },
      })
      pid = (await call(first.base, `/api/v1/sessions/${session.id}`)).meta.user_participation.id
      const { data: task } = await call(first.base, '/api/v1/tasks', { method: 'POST', body: { context: 'Write the summary', session_id: session.id } })
      await call(first.base, `/api/v1/tasks/${task.id}`, { method: 'PUT', body: { is_completed: true } })
      await call(first.base, `/api/v1/scores/${pid}/data`, { method: 'PUT', body: { data: { pSessionId: pid, presence: [100, 80, null], attackIndex: 0, celebrateIndex: 2 } } })

      // What the celebration shows, before the session is completed.
      points = (await call(first.base, `/api/v1/scores/${pid}/summary`)).data.points
      assert.equal(points, 10 + 9)
      // "Complete Session": complete, the actual score, and the presence record once more, which
      // here reads lower than before: the points are those the celebration showed.
      await call(first.base, `/api/v1/scores/${pid}/complete`, { method: 'PUT' })
      await call(first.base, `/api/v1/scores/${pid}/actual`, { method: 'PUT', body: { score: 8 } })
      await call(first.base, `/api/v1/scores/${pid}/data`, { method: 'PUT', body: { data: { pSessionId: pid, presence: [0, 0, 0], attackIndex: 0, celebrateIndex: 2 } } })
      assert.deepEqual(await figures(first.base, pid), { summary: points, history: points, total: before + points })

      // A completion told again adds nothing.
      await call(first.base, `/api/v1/scores/${pid}/complete`, { method: 'PUT' })
      assert.equal((await figures(first.base, pid)).total, before + points)
    } finally {
      await first.stop()
    }

    const second = await start({ stateFile })
    try {
      assert.deepEqual(await figures(second.base, pid), { summary: points, history: points, total: before + points })
    } finally {
      await second.stop()
    }
  } finally {
    folder.remove()
  }
})

test('a session completed before lists the points its summary gives', async () => {
  const s = await start()
  try {
    // The seeded sessions the user finished on earlier days.
    for (const pid of [903, 906]) {
      const { summary, history } = await figures(s.base, pid)
      assert.equal(history, summary, `participation ${pid}`)
    }
  } finally {
    await s.stop()
  }
})
