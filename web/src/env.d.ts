/// <reference types="vite/client" />
/** The program's version, from config/app.json (see vite.config.ts). */
declare const __APP_VERSION__: string
interface ImportMetaEnv {
  readonly VITE_API_URL?: string
  readonly VITE_PLAVEX_API?: string
  readonly VITE_OAUTH_URL?: string
  readonly VITE_OAUTH_CLIENT_ID?: string
  readonly VITE_REDIRECT_URL?: string
  readonly VITE_PUSHER_KEY?: string
  readonly VITE_PUSHER_CLUSTER?: string
  readonly VITE_CALENDAR_URL?: string
  readonly VITE_SLACK_CLIENT_ID?: string
}
declare module "*.vue" {
  import type { DefineComponent } from "vue"
  const component: DefineComponent<object, object, unknown>
  export default component
}
