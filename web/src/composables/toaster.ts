// The notification library and its look, fetched together as one chunk once the first page is up.
// The toaster follows the window's theme, as every page does: dark toasts on the dark page.
import 'vue-sonner/style.css'
import { defineComponent, h, type Component } from 'vue'
import { Toaster as SonnerToaster } from 'vue-sonner'
import { useDarkMode } from './useDarkMode'

export { toast } from 'vue-sonner'

// The library's own type of its component is its instance's, which `h` does not take.
const Sonner = SonnerToaster as Component

export const Toaster = defineComponent({
  name: 'ThemedToaster',
  inheritAttrs: false,
  setup(_, { attrs }) {
    const { isDark } = useDarkMode()
    return () => h(Sonner, { ...attrs, theme: isDark.value ? 'dark' : 'light' })
  },
})
