// The OKR integration's switch, shared by the settings tab and the task import dialog: it reads
// the stored choice into the OKR store, and switching on looks the user's OKR account up first.
import { ref } from 'vue'
import { getStore } from '@/services/storage'
import { usePlavexStore } from '@/stores/plavexStore'

export function usePlavexSwitch() {
  const plavex = usePlavexStore()
  /** The last switch-on found no OKR account. */
  const unavailable = ref(false)
  const busy = ref(false)

  /** Reads `plavex_enabled` and `plavex_ready` into the store; answers whether the integration is stored on. */
  async function load(): Promise<boolean> {
    try {
      const store = await getStore()
      plavex.isPlavexEnabled = (await store.get('plavex_enabled')) === true
      plavex.isPlavexReady = (await store.get('plavex_ready')) === true
      return plavex.isPlavexEnabled
    } catch (e) {
      console.error('[plavexSwitch] read:', e)
      return false
    }
  }

  // The handle saves after every write, so the choice is on disk as soon as it is made. A store
  // that refuses leaves the integration off rather than on without its account looked up.
  async function change(on: boolean) {
    busy.value = true
    try {
      const store = await getStore()
      plavex.isPlavexEnabled = on
      await store.set('plavex_enabled', on)
      unavailable.value = false
      if (on && !(await plavex.sync())) {
        plavex.isPlavexEnabled = false
        await store.set('plavex_enabled', false)
        unavailable.value = true
      }
    } catch (e) {
      plavex.isPlavexEnabled = false
      console.error('[plavexSwitch] plavex_enabled:', e)
    } finally {
      busy.value = false
    }
  }

  return { plavex, unavailable, busy, load, change }
}
