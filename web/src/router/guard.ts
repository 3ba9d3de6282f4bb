// Route guard: who may open which path, from the stored token and user.
import { openStore } from '@/services/storage'

export const PUBLIC_PATHS = ['/', '/mini', '/updater', '/updater/', '/permission', '/developer']

const present = (v: unknown) => v !== undefined && v !== null && v !== false && v !== ''

/** Answers undefined to go on, or the path to redirect to. */
export async function authMiddleware(path: string): Promise<string | undefined> {
  const store = await openStore()
  const [token, user] = await Promise.all([store.get('corvanti_access_token'), store.get('user')])
  if (present(token)) {
    if (!present(user)) {
      await store.set('corvanti_access_token', null)
      return '/'
    }
    return path === '/' ? '/main' : undefined
  }
  return PUBLIC_PATHS.includes(path) ? undefined : '/'
}
