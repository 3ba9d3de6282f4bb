// Runs a handler for every click on the page outside an element, while the caller is mounted.
import { onBeforeUnmount, onMounted, type Ref } from 'vue'

export function useClickOutside(element: Ref<HTMLElement | undefined>, handler: (e: MouseEvent) => void): void {
  const onClick = (e: MouseEvent) => {
    if (element.value && !element.value.contains(e.target as Node)) handler(e)
  }
  // Registered after the click that may have opened the caller has finished.
  let timer: ReturnType<typeof setTimeout> | undefined
  onMounted(() => (timer = setTimeout(() => document.addEventListener('click', onClick))))
  onBeforeUnmount(() => {
    clearTimeout(timer)
    document.removeEventListener('click', onClick)
  })
}
