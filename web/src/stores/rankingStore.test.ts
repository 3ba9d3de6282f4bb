import { afterEach, describe, expect, it, vi } from 'vitest'
import { useFakeShell } from '@/test-support'
import type { RankingRow } from '@/lib/ranking'
import { useRankingStore } from './rankingStore'

const row = (rank: number, user_id = 500 + rank, count = 50 - rank): RankingRow => ({ rank, user_id, name: `P${rank}`, count })

describe('rankingStore', () => {
  afterEach(() => vi.unstubAllGlobals())

  it('keeps the top three of page 1 on the podium while later pages are shown, and reads either reply shape', async () => {
    useFakeShell({ services: { apiUrl: 'http://api.test' } })
    const replies = [
      { data: [row(1), row(2), row(3), row(4)], meta: { pagination: { current_page: 1, last_page: 2, per_page: 4, total: 6 }, ranking: row(4) } },
      { data: { data: [row(5), row(6)] }, pagination: { current_page: 2, last_page: 2, per_page: 4, total: 6 }, meta: { user_ranking: row(9) } },
    ]
    const f = vi.fn(async (_url: string) => new Response(JSON.stringify(replies.shift()), { status: 200 }))
    vi.stubGlobal('fetch', f)
    const store = useRankingStore()
    await store.fetch('tasks', 'month', 1, 12, '2026-10')
    expect(f.mock.calls[0][0]).toBe('http://api.test/api/v1/ranking?type=tasks&period=month&page=1&org_id=12&date=2026-10')
    expect(store.podiumOrder.map((r) => r.rank)).toEqual([2, 1, 3])
    expect(store.rest.map((r) => r.rank)).toEqual([4])
    await store.fetch(undefined, undefined, 2)
    expect(f.mock.calls[1][0]).toBe('http://api.test/api/v1/ranking?type=tasks&period=month&page=2')
    expect(store.top3.map((r) => r.rank)).toEqual([1, 2, 3])
    expect(store.rest.map((r) => r.rank)).toEqual([5, 6])
    expect(store.myRankEntry?.rank).toBe(9)
    expect(store.meta).toEqual({ current_page: 2, last_page: 2, per_page: 4, total: 6 })
  })

  it('keeps its rows when a request fails, and is not left loading', async () => {
    useFakeShell()
    vi.stubGlobal('fetch', vi.fn(async () => new Response(JSON.stringify({ data: [row(1)] }), { status: 200 })))
    const store = useRankingStore()
    await store.fetch()
    vi.stubGlobal('fetch', vi.fn(async () => new Response('{"message":"down"}', { status: 500 })))
    await expect(store.fetch()).rejects.toEqual({ message: 'down' })
    expect([store.rankings.length, store.isLoading]).toEqual([1, false])
  })
})
