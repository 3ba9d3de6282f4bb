// Sign-in through the system browser and the shell's loopback listener, and sign-out. Both end
// on a page of the window that asked, through its router.
import { ref } from 'vue'
import { useRouter, type Router } from 'vue-router'
import { OAUTH_PORT, SIGN_IN_SETTLE_MS, authorizeUrl, isOurCallback, randomState } from '@/services/auth'
import { logError, logWarn } from '@/services/log'
import { loginSuccessHtml } from '@/lib/loginSuccessHtml'
import { getStore, openStore } from '@/services/storage'
import { toast } from '@/composables/toast'
import { app, errorText, oauth, type Unlisten } from '@/platform'
import { oauthUrl } from '@/platform/events'
import { exchangeCodeForToken } from '@/platform/commands'
import { useAppStates, type Organization } from '@/stores/appStates'
import { useBlockerStore } from '@/stores/blockerStore'
import { usePlavexStore } from '@/stores/plavexStore'
import { useSettingStore } from '@/stores/settingStore'
import { leaveUserChannels } from './userChannels'

/** Said on the sign-in page after the product API refused the stored sign-in. */
export const SIGN_IN_EXPIRED = 'Your sign-in has expired. Please sign in again.'

/** What the sign-in page says about the last sign-out, until the next attempt starts. */
export const signInNotice = ref('')

// The organization syncs under way: a sign-out for a refused sign-in waits for them, or one
// would store the organization again after the sign-out removed it.
let syncing: Promise<unknown> = Promise.resolve()

/**
 * Takes the stored user and token into `appStates`, asking no server; answers whether a user is
 * stored. What a window needs to make requests in the user's name.
 */
export async function loadStoredUser(): Promise<boolean> {
  const store = await openStore()
  const [user, token] = await Promise.all([
    store.get('user'),
    store.get('corvanti_access_token'),
  ])
  if (!user || typeof user !== 'object' || Object.keys(user).length === 0) return false
  const states = useAppStates()
  states.setUserValue(user)
  states.setAuthToken(token ?? '')
  return true
}

export async function initUserInfo(): Promise<void> {
  if (!(await loadStoredUser())) return
  useSettingStore()
    .fetchWebsites()
    .then(async (reply: any) => {
      if (Array.isArray(reply?.data) && reply.data.length) await (await getStore()).saveWebsites(reply.data)
    })
    .catch((e) => console.error('[fetchWebsites]', e))
  await syncOrganization()
}

export function syncOrganization(org?: Organization): Promise<void> {
  const run = selectOrganization(org)
  syncing = Promise.all([syncing, run.catch(() => undefined)])
  return run
}

async function selectOrganization(org?: Organization): Promise<void> {
  const states = useAppStates()
  states.isSyncing = true
  try {
    const store = await openStore()
    let chosen: Partial<Organization> | undefined = org
    if (!chosen) {
      const stored = await store.get('organization')
      const match = stored && typeof stored === 'object' ? states.userOrg.find((o) => o.id === stored.id) : undefined
      chosen = match ? stored : states.userOrg[0]
    }
    // A user without organizations keeps an empty selection instead of storing nothing useful.
    await store.set('organization', chosen ?? {})
    states.setOrgValue(chosen ?? {})
    if ((await store.get('plavex_enabled')) === true) {
      const plavex = usePlavexStore()
      plavex.isPlavexEnabled = true
      await plavex.sync()
    }
    await store.save()
  } finally {
    states.isSyncing = false
  }
}

async function logoutUser(router: Router, notice = ''): Promise<void> {
  const store = await openStore()
  for (const key of ['corvanti_access_token', 'corvanti_refresh_token', 'user', 'organization'] as const) await store.delete(key)
  useAppStates().setUserValue({})
  await store.save()
  leaveUserChannels()
  await useBlockerStore().stop().catch((e) => console.error('[logoutUser]', e))
  signInNotice.value = notice
  await router.push('/')
}

/**
 * The product API refused the stored sign-in (the account service no longer knows the token):
 * signs out as Log out does and says on the sign-in page that the sign-in must be renewed.
 */
async function logoutRefused(router: Router): Promise<void> {
  void logWarn('The product API refused the stored sign-in; signing out')
  await syncing
  await logoutUser(router, SIGN_IN_EXPIRED)
}

let stopListening: Unlisten | undefined

function endAttempt() {
  stopListening?.()
  stopListening = undefined
  useAppStates().isAuthenticating = false
  oauth.cancel(OAUTH_PORT).catch((e) => console.warn('Warning stopping OAuth server:', e))
}

async function exchange(router: Router, code: string) {
  const states = useAppStates()
  states.isExchangingToken = true
  try {
    await exchangeCodeForToken(code)
    await initUserInfo()
    await syncOrganization()
    await states.snyc()
    states.isAuthenticating = false
    setTimeout(async () => {
      // The sign-in page keeps saying that it signs in until the dashboard has replaced it.
      try {
        await router.push('/main')
      } finally {
        states.isExchangingToken = false
      }
      oauth.cancel(OAUTH_PORT).catch((e) => console.warn('Warning stopping OAuth server:', e))
    }, SIGN_IN_SETTLE_MS)
  } catch (e) {
    states.isExchangingToken = false
    toast.error('Something Went Wrong During the process.')
    void logError(`sign-in failed: ${errorText(e)}`)
    endAttempt()
    await logoutUser(router)
  }
}

async function startOAuthLogin(router: Router): Promise<void> {
  const states = useAppStates()
  if (states.isAuthenticating) return
  states.isAuthenticating = true
  const state = randomState()
  try {
    await oauth.start([OAUTH_PORT], loginSuccessHtml)
    stopListening?.()
    stopListening = oauthUrl.listen((url) => {
      if (states.handled || !isOurCallback(url, state)) return
      states.handled = true
      stopListening?.()
      stopListening = undefined
      const query = new URL(url).searchParams
      const code = query.get('code')
      if (query.has('error') || !code) {
        // The browser reported a refusal: end this attempt so that the button starts a new one.
        toast.error('Sign-in was cancelled in the browser.')
        endAttempt()
        states.handled = false
        return
      }
      void exchange(router, code)
    })
    await app.openUrl(authorizeUrl(state))
  } catch (e) {
    console.error('Error starting OAuth server:', e)
    endAttempt()
  }
}

/** Sign-in and sign-out for a component's window; called in the component's set-up. */
export function useAuth() {
  const router = useRouter()
  return {
    startOAuthLogin: () => startOAuthLogin(router),
    logoutUser: () => logoutUser(router),
    logoutRefused: () => logoutRefused(router),
  }
}
