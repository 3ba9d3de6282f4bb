// The rectangle of a tour's highlighted element, followed through window resizes and scrolling.
import { onBeforeUnmount, onMounted, ref, watch, type Ref } from 'vue'

export interface Box {
  top: number
  left: number
  width: number
  height: number
}

export function useSpotlight(selector: Ref<string | null>, margin: number) {
  const box = ref<Box | null>(null)
  function measure() {
    const el = selector.value ? document.querySelector(selector.value) : null
    if (!el) {
      box.value = null
      return
    }
    el.scrollIntoView?.({ block: 'nearest' })
    const r = el.getBoundingClientRect()
    box.value = { top: r.top - margin, left: r.left - margin, width: r.width + 2 * margin, height: r.height + 2 * margin }
  }
  watch(selector, () => requestAnimationFrame(measure))
  onMounted(() => {
    window.addEventListener('resize', measure)
    window.addEventListener('scroll', measure, true)
    requestAnimationFrame(measure)
  })
  onBeforeUnmount(() => {
    window.removeEventListener('resize', measure)
    window.removeEventListener('scroll', measure, true)
  })
  return { box, measure }
}
