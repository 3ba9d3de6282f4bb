import { createApp, defineAsyncComponent } from 'vue'
import { createPinia } from 'pinia'
import '@fontsource/inter/400.css'
import '@fontsource/inter/600.css'
import './style.css'
import App from './App.vue'
import { START_LOCATION } from 'vue-router'
import { router } from './router'
import { clearError, raiseError } from './composables/fatal'
import { runStartupPlugins } from './composables/startup'
import { errorText } from './platform'
import { registerSessionMusic } from './composables/sessionPlayer'

async function start() {
  const app = createApp(App)
  app.config.errorHandler = (err, _instance, info) => console.error(`[vue] ${info}:`, err)
  app.use(createPinia())
  registerSessionMusic(app, defineAsyncComponent(() => import('./components/music/music.vue')))
  try {
    await runStartupPlugins()
  } catch (e) {
    raiseError({ statusCode: 500, message: errorText(e) })
  }
  // A shown error goes with the next navigation after the first one.
  router.afterEach((to, from) => {
    if (from !== START_LOCATION && to.name !== 'not-found') clearError()
  })
  app.use(router)
  // The root mounts after the first navigation: its own navigation to the permission page would
  // otherwise race the guard's redirect of the first one (a reload of "/main" without a token).
  await router.isReady().catch((e) => console.error('[start] first navigation:', e))
  app.mount('#app')
}

start().catch((e) => console.error('[start]', e))
