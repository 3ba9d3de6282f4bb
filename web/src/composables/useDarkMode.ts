import { readonly, ref } from 'vue'
import { openStore } from '@/services/storage'

const isDark = ref(false)

function apply(dark: boolean) {
  isDark.value = dark
  document.documentElement.classList.toggle('dark', dark)
}

async function setDarkMode(dark: boolean) {
  apply(dark)
  try {
    const store = await openStore()
    await store.set('theme', dark ? 'dark' : 'light')
    await store.save()
  } catch (e) {
    console.error('Failed to save theme preference:', e)
  }
}

async function loadThemePreference() {
  try {
    const store = await openStore()
    apply((await store.get('theme')) === 'dark')
  } catch (e) {
    console.error('Failed to load theme preference:', e)
  }
}

export function useDarkMode() {
  return {
    isDark: readonly(isDark),
    setDarkMode,
    toggleDarkMode: () => setDarkMode(!isDark.value),
    loadThemePreference,
  }
}
