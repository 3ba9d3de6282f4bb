// Runs a handler for every click on the page outside an element, while the caller is mounted.
// A caller that closes on the press itself, before the button is released, listens to
// "mousedown" instead.
import { onBeforeUnmount, onMounted, type Ref } from 'vue'

export function useClickOutside(
  element: Ref<HTMLElement | undefined>,
  handler: (e: MouseEvent) => void,
  event: 'click' | 'mousedown' = 'click',
): void {
  const onEvent = (e: MouseEvent) => {
    if (element.value && !element.value.contains(e.target as Node)) handler(e)
  }
  // Registered after the click that may have opened the caller has finished.
  let timer: ReturnType<typeof setTimeout> | undefined
  onMounted(() => (timer = setTimeout(() => document.addEventListener(event, onEvent))))
  onBeforeUnmount(() => {
    clearTimeout(timer)
    document.removeEventListener(event, onEvent)
  })
}
