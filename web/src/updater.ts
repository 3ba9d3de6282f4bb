// The updater window's own entry: its one page, without the router, the root component's start-up
// or the other pages' code. The window is on screen from the program's start while the main window
// starts beside it, and its page needs none of that to check for an update and hand over.
import { createApp } from 'vue'
import { createPinia } from 'pinia'
import '@fontsource/inter/400.css'
import '@fontsource/inter/600.css'
import './style.css'
import Updater from './pages/updater.vue'
import { useDarkMode } from './composables/useDarkMode'

const app = createApp(Updater)
app.config.errorHandler = (err, _instance, info) => console.error(`[vue] ${info}:`, err)
app.use(createPinia())
app.mount('#app')
void useDarkMode().loadThemePreference()
