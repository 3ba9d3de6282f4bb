// The music views' track list, and the downloads started from one view with their progress from
// "download-progress".
import { onBeforeUnmount, onMounted, ref } from 'vue'
import { downloadProgress } from '@/platform/events'
import { downloadTrack } from '@/platform/commands'
import { useTrackStore } from '@/stores/trackStore'

export interface DownloadState {
  percent: number | null
  downloaded: number
  total: number | null
}

export function useTrackDownloads() {
  const store = useTrackStore()
  const progress = ref<Record<number, DownloadState>>({})
  const stop = downloadProgress.listen((p) => {
    // Only downloads started here are shown; the other window shows its own.
    if (!p || !(p.trackId in progress.value)) return
    progress.value[p.trackId] = { percent: typeof p.percent === 'number' ? p.percent : null, downloaded: p.downloaded, total: p.total }
  })
  onBeforeUnmount(stop)

  /** Downloads a track once at a time; a refused download leaves it undownloaded, unreported. */
  async function download(trackId: number): Promise<void> {
    if (trackId in progress.value) return
    progress.value[trackId] = { percent: 0, downloaded: 0, total: null }
    try {
      await downloadTrack(trackId)
      store.markDownloaded(trackId)
    } catch (e) {
      console.error('[download_track]', e)
    } finally {
      delete progress.value[trackId]
    }
  }

  /** "12%" while a download runs with a known size. */
  const percentText = (trackId: number) => {
    const p = progress.value[trackId]?.percent
    return typeof p === 'number' ? `${Math.floor(p)}%` : ''
  }

  return { progress, download, percentText }
}

/** Loads the track list when a music view is created; `loading` until that has ended. A failure leaves the list empty. */
export function useTrackList() {
  const store = useTrackStore()
  const loading = ref(true)
  onMounted(async () => {
    try {
      await store.fetch()
    } catch (e) {
      console.error('[get_tracks]', e)
    } finally {
      loading.value = false
    }
  })
  return { store, loading }
}
