import { createRouter, createWebHistory, type RouteRecordRaw } from 'vue-router'
import { authMiddleware } from './guard'
import { raiseError } from '@/composables/fatal'
// The first navigation of every start goes to the sign-in page, and a start on a new machine goes
// on to the permission page at once: both come with the entry instead of on first use, so that
// neither navigation waits for a module of its own and the page is on screen sooner.
import SignIn from '@/pages/index.vue'
import Permission from '@/pages/permission.vue'

export const routes: RouteRecordRaw[] = [
  { name: 'account', path: '/account', component: () => import('@/pages/account.vue') },
  { name: 'achievement', path: '/achievement', component: () => import('@/pages/achievement.vue') },
  { name: 'ai-test', path: '/ai-test', component: () => import('@/pages/ai-test.vue') },
  { name: 'blocked', path: '/blocked', component: () => import('@/pages/blocked.vue') },
  { name: 'developer', path: '/developer', component: () => import('@/pages/developer.vue') },
  { name: 'index', path: '/', component: SignIn },
  { name: 'lobby', path: '/lobby', component: () => import('@/pages/lobby.vue') },
  { name: 'main', path: '/main', component: () => import('@/pages/main.vue') },
  { name: 'mini-id', path: '/mini/:id', component: () => import('@/pages/mini/[id].vue') },
  { name: 'permission', path: '/permission', component: Permission },
  { name: 'ranking', path: '/ranking', component: () => import('@/pages/ranking.vue') },
  { name: 'session-id', path: '/session/:id', component: () => import('@/pages/session/[id].vue') },
  { name: 'session-celebrate-id', path: '/session/celebrate/:id', component: () => import('@/pages/session/celebrate/[id].vue') },
  { name: 'updater', path: '/updater', alias: '/updater/', component: () => import('@/pages/updater.vue') },
  { name: 'not-found', path: '/:path(.*)*', component: { render: () => null } },
]

export const router = createRouter({ history: createWebHistory('/'), routes, strict: false })

router.beforeEach(async (to) => {
  if (to.name === 'not-found') {
    raiseError({ statusCode: 404, statusMessage: 'Page Not Found', message: `Page not found: ${to.fullPath}` })
    return true
  }
  const redirect = await authMiddleware(to.path)
  return redirect === undefined || redirect === to.path ? true : redirect
})
