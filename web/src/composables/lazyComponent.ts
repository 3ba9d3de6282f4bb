// Components that no first page shows (dialogs opened on demand, the unlock pop-up) stay out of
// the start-up code: their code is fetched the first time they are used, and they are mounted
// from then on, as if they had been there from the start.
import { markRaw, nextTick, shallowRef, type Component, type ShallowRef } from 'vue'

export interface LazyComponent<T> {
  /** The component once its code has loaded; the template mounts it from then on. */
  readonly component: ShallowRef<Component | null>
  /** The template ref of the mounted component. */
  readonly bind: (instance: unknown) => void
  /** Answers the mounted component, fetching its code first when it is not there yet. */
  use(): Promise<T>
}

export function lazyComponent<T>(load: () => Promise<{ default: Component }>): LazyComponent<T> {
  const component = shallowRef<Component | null>(null)
  let instance: T | null = null
  let loading: Promise<void> | null = null
  const fetchCode = () =>
    (loading ??= load().then(
      (m) => void (component.value = markRaw(m.default)),
      (e) => {
        // A failed fetch is tried again on the next use.
        loading = null
        throw e
      },
    ))
  return {
    component,
    bind: (i) => void (instance = (i as T | null) ?? null),
    async use() {
      await fetchCode()
      if (!instance) await nextTick()
      if (!instance) throw new Error('the component did not mount')
      return instance
    },
  }
}
