// The local coach's settings: the switch, the chosen model, and model downloads and deletion.
// The state lives for the window, not for the settings tab: a download goes on when the tab is
// closed, its end still decides the settings, and the tab shows it again when reopened.
import { reactive } from 'vue'
import { type Unlisten } from '@/platform'
import { openStore } from '@/services/storage'
import { aiModelChanged, modelDownloadProgress } from '@/platform/events'
import { cancelModelDownload, deleteModel, downloadModel, getDownloadedModels } from '@/platform/commands'
import { applyProgress, DOWNLOAD_DONE_MS, downloadedOf, folderOf, idleDownload } from '@/lib/agent'
import { useAiStore } from '@/stores/aiStore'
import type { Model } from '@/types/model'

const state = reactive({
  /** The switch as shown: the coach is on with the selected model. */
  switchOn: false,
  /** The `filename` of the selected model, or null. */
  selected: null as string | null,
  models: [] as Model[],
  downloaded: new Set<string>(),
  loadingModels: false,
  download: idleDownload(),
})

let stopProgress: Unlisten | undefined

function setSwitch(on: boolean) {
  state.switchOn = on
  useAiStore().aiEnabled = on
}

async function save(enabled: boolean, model: string | null) {
  try {
    const store = await openStore()
    await store.set('ai_enabled', enabled)
    await store.set('ai_active_model', model)
    await store.save()
  } catch (e) {
    console.error('Failed to save agent settings:', e)
  }
}

async function announce(model: string | null) {
  try {
    await aiModelChanged.emit({ model })
  } catch (e) {
    console.error('Failed to emit model changed event:', e)
  }
}

async function refreshDownloaded() {
  try {
    state.downloaded = downloadedOf(state.models, await getDownloadedModels())
  } catch (e) {
    console.error('Failed to check downloaded models:', e)
  }
}

/** Rebuilds the tab from the settings store and the server; a running download is kept as it is. */
async function open() {
  try {
    const store = await openStore()
    const enabled = await store.get('ai_enabled')
    const model = await store.get('ai_active_model')
    if (!state.download.running) {
      setSwitch(enabled === true)
      state.selected = typeof model === 'string' ? model : null
    }
  } catch (e) {
    console.error('Failed to load agent settings:', e)
  }
  state.models = []
  state.loadingModels = true
  try {
    const reply = await useAiStore().fetch()
    if (reply?.status !== 'success' || !Array.isArray(reply.data)) throw new Error(`unexpected model list: ${reply?.status}`)
    state.models = reply.data
    await refreshDownloaded()
    if (!state.selected && state.models.length) state.selected = state.models[0].filename
  } catch (e) {
    console.error('Failed to fetch models:', e)
  } finally {
    state.loadingModels = false
  }
}

/**
 * The user's switch. Turning the coach on needs the selected model on the device: when it is there
 * the coach is on at once; when not, nothing changes yet and the caller asks whether to download
 * it (answers false).
 */
async function turn(on: boolean): Promise<boolean> {
  if (state.download.running) return true
  if (on && !(state.selected && state.downloaded.has(state.selected))) return false
  setSwitch(on)
  await save(on, state.selected)
  return true
}

/**
 * Downloads a model. Until it is complete the coach keeps its state: a finished download turns
 * the coach on with that model; a failed or cancelled one leaves the switch and the model that
 * were in use before it started.
 */
async function download(model: Model | undefined) {
  if (state.download.running) return
  const before = { on: state.switchOn, selected: state.selected }
  state.download = { ...idleDownload(), running: true, model: model ?? null }
  stopProgress?.()
  stopProgress = modelDownloadProgress.listen((p) => applyProgress(state.download, p ?? {}))
  try {
    if (!model) throw new Error('the selected model is not in the list')
    await downloadModel(model.id)
    state.downloaded = new Set([...state.downloaded, model.filename])
    state.selected = model.filename
    await save(true, model.filename)
    await new Promise((r) => setTimeout(r, DOWNLOAD_DONE_MS))
    state.download = idleDownload()
    setSwitch(true)
    await announce(model.filename)
  } catch (e) {
    console.error('Failed to download model:', e)
    state.download = idleDownload()
    state.selected = before.selected
    setSwitch(before.on)
    await save(before.on, before.selected)
  } finally {
    stopProgress?.()
    stopProgress = undefined
  }
}

const downloadSelected = () => download(state.models.find((m) => m.filename === state.selected))

async function cancel() {
  try {
    await cancelModelDownload()
  } catch (e) {
    console.error('Failed to cancel download:', e)
  }
}

async function select(model: Model) {
  state.selected = model.filename
  await save(state.switchOn, model.filename)
  await announce(model.filename)
}

async function remove(model: Model) {
  try {
    await deleteModel(folderOf(model.filename))
  } catch (e) {
    console.error('Failed to delete model:', e)
    return
  }
  const rest = new Set(state.downloaded)
  rest.delete(model.filename)
  state.downloaded = rest
  if (state.selected === model.filename) {
    setSwitch(false)
    state.selected = state.models[0]?.filename ?? null
    await save(false, state.selected)
  }
}

export function useAgentSettings() {
  return { state, open, turn, download, downloadSelected, cancel, select, remove }
}
