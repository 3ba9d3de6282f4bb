// Turns through the coach's insights on the dashboard: one every 5 s, fading out and in.
import { onBeforeUnmount, ref, watch, type Ref } from 'vue'

export const ROTATE_MS = 5000
export const FADE_MS = 200

export function useInsightRotation(insights: Ref<unknown[]>) {
  const index = ref(0)
  const visible = ref(true)
  let timer: ReturnType<typeof setInterval> | undefined
  let fade: ReturnType<typeof setTimeout> | undefined

  function show(next: () => number) {
    visible.value = false
    if (fade) clearTimeout(fade)
    fade = setTimeout(() => {
      index.value = next()
      visible.value = true
    }, FADE_MS)
  }

  function restart() {
    if (timer) clearInterval(timer)
    timer = undefined
    if (index.value >= insights.value.length) index.value = 0
    if (insights.value.length > 1)
      timer = setInterval(() => show(() => (index.value + 1) % Math.max(1, insights.value.length)), ROTATE_MS)
  }

  /** A click on a dot: that insight, after the fade. */
  function goTo(i: number) {
    if (i !== index.value) show(() => i)
  }

  function stop() {
    if (timer) clearInterval(timer)
    if (fade) clearTimeout(fade)
    timer = fade = undefined
  }

  watch(insights, restart, { immediate: true })
  onBeforeUnmount(stop)
  return { index, visible, goTo, reset: () => (index.value = 0), stop }
}
