import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { useFakeShell } from '@/test-support'
import type { Model } from '@/types/model'
import { useAiStore } from '@/stores/aiStore'
import { useAgentSettings } from './useAgentSettings'

const MODELS: Model[] = [
  { id: 1, name: 'Tiny Coach', size: '64 MB', filename: 'tiny-coach/tiny.gguf' },
  { id: 2, name: 'Pocket Coach', size: '1.2 GB', filename: 'pocket/pocket-q4.gguf' },
  { id: 3, name: 'Pocket Coach XL', size: '3 GB', filename: 'pocket-xl/pocket-xl.gguf' },
]

describe('coach settings', () => {
  beforeEach(() => {
    vi.useFakeTimers({ shouldAdvanceTime: true })
    vi.stubGlobal('fetch', async () => new Response(JSON.stringify({ status: 'success', data: MODELS }), { status: 200 }))
  })
  afterEach(() => {
    vi.unstubAllGlobals()
    vi.useRealTimers()
  })

  async function open(store: Record<string, unknown>, handlers: Record<string, (a: Record<string, unknown>) => unknown> = {}) {
    const shell = useFakeShell({ store, handlers: { get_downloaded_models: () => ['tiny-coach'], ...handlers } })
    const agent = useAgentSettings()
    await agent.open()
    return { shell, agent, ai: useAiStore() }
  }
  const saved = (shell: ReturnType<typeof useFakeShell>) => [shell.saved.ai_enabled, shell.saved.ai_active_model]

  it('turning on with a downloaded model saves at once and asks nothing', async () => {
    const { shell, agent, ai } = await open({ ai_enabled: false, ai_active_model: 'tiny-coach/tiny.gguf' })
    expect(await agent.turn(true)).toBe(true)
    expect(saved(shell)).toEqual([true, 'tiny-coach/tiny.gguf'])
    expect(ai.aiEnabled).toBe(true)
  })

  it('turning on without the model on the device changes and saves nothing until it is there', async () => {
    const { shell, agent, ai } = await open({ ai_enabled: false, ai_active_model: 'pocket/pocket-q4.gguf' })
    expect(await agent.turn(true)).toBe(false)
    expect(shell.callsOf('plugin:store|set')).toHaveLength(0)
    expect(agent.state.switchOn).toBe(false)
    expect(ai.aiEnabled).toBe(false)
  })

  it('a finished download turns the coach on with that model and announces it', async () => {
    const { shell, agent, ai } = await open({ ai_enabled: false, ai_active_model: 'tiny-coach/tiny.gguf' }, {
      download_model: ({ modelId }) => {
        shell.fire('model-download-progress', { modelId, percent: 50, downloadedMB: '5.00', totalMB: '10.00', step: 2, totalSteps: 2, fileType: 'model' })
        return '/models/pocket'
      },
    })
    const done = agent.download(MODELS[1])
    await vi.advanceTimersByTimeAsync(600)
    await done
    expect(shell.callsOf('download_model').map((c) => c.args)).toEqual([{ modelId: 2 }])
    expect(saved(shell)).toEqual([true, 'pocket/pocket-q4.gguf'])
    expect(agent.state.download.running).toBe(false)
    expect(agent.state.downloaded.has('pocket/pocket-q4.gguf')).toBe(true)
    expect(ai.aiEnabled).toBe(true)
    expect(shell.emitted.filter((e) => e.event === 'ai-model-changed').map((e) => e.payload)).toEqual([{ model: 'pocket/pocket-q4.gguf' }])
  })

  it.each([
    ['a working coach stays on with its model', { ai_enabled: true, ai_active_model: 'tiny-coach/tiny.gguf' }, [true, 'tiny-coach/tiny.gguf']],
    ['a coach that was off stays off', { ai_enabled: false, ai_active_model: 'tiny-coach/tiny.gguf' }, [false, 'tiny-coach/tiny.gguf']],
  ])('a failed or cancelled download of another model: %s', async (_n, store, after) => {
    const { shell, agent, ai } = await open(store, { download_model: () => { throw 'Download cancelled by user' } })
    await agent.download(MODELS[2])
    expect(saved(shell)).toEqual(after)
    expect([agent.state.switchOn, agent.state.selected]).toEqual(after)
    expect(ai.aiEnabled).toBe(after[0])
    expect(agent.state.download.running).toBe(false)
  })

  it('deleting the active model turns the coach off and selects the first model', async () => {
    const { shell, agent, ai } = await open({ ai_enabled: true, ai_active_model: 'pocket/pocket-q4.gguf' }, {
      get_downloaded_models: () => ['tiny-coach', 'pocket'],
      delete_model: () => null,
    })
    await agent.remove(MODELS[1])
    expect(shell.callsOf('delete_model').map((c) => c.args)).toEqual([{ folderName: 'pocket' }])
    expect(saved(shell)).toEqual([false, 'tiny-coach/tiny.gguf'])
    expect(ai.aiEnabled).toBe(false)
  })

  it('deleting another model changes nothing else', async () => {
    const { shell, agent } = await open({ ai_enabled: true, ai_active_model: 'tiny-coach/tiny.gguf' }, {
      get_downloaded_models: () => ['tiny-coach', 'pocket'],
      delete_model: () => null,
    })
    await agent.remove(MODELS[1])
    expect(shell.callsOf('plugin:store|set')).toHaveLength(0)
    expect([agent.state.switchOn, agent.state.selected]).toEqual([true, 'tiny-coach/tiny.gguf'])
    expect(agent.state.downloaded.has('pocket/pocket-q4.gguf')).toBe(false)
  })

  it('a list whose status is not "success" leaves the table empty', async () => {
    vi.stubGlobal('fetch', async () => new Response(JSON.stringify({ status: 'error', data: MODELS }), { status: 200 }))
    const { agent } = await open({})
    expect(agent.state.models).toEqual([])
  })
})
