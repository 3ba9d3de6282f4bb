// Escape belongs to the dialog on top. Dialogs open over one another (a confirmation over the
// settings, the quick-start settings inside them): one press closes only the one the user sees
// in front, so what was entered in the dialogs below is not lost with it.
import { onBeforeUnmount, watch, type WatchSource } from 'vue'

interface Layer {
  onEscape: () => void
}

// Open dialogs in the order they opened; the last is the one in front.
const layers: Layer[] = []

function onKey(e: KeyboardEvent) {
  if (e.key === 'Escape') layers.at(-1)?.onEscape()
}

function add(layer: Layer) {
  if (layers.includes(layer)) return
  if (!layers.length) window.addEventListener('keydown', onKey)
  layers.push(layer)
}

function remove(layer: Layer) {
  const i = layers.indexOf(layer)
  if (i < 0) return
  layers.splice(i, 1)
  if (!layers.length) window.removeEventListener('keydown', onKey)
}

/**
 * Gives Escape to `onEscape` while `open` holds and no dialog opened later is still open; a
 * dialog on top that refuses to close keeps the press from reaching the ones below.
 */
export function useEscapeOnTop(open: WatchSource<boolean>, onEscape: () => void): void {
  const layer: Layer = { onEscape }
  watch(open, (o) => (o ? add(layer) : remove(layer)), { immediate: true })
  onBeforeUnmount(() => remove(layer))
}
