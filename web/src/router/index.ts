import { createRouter, createWebHistory, type RouteRecordRaw } from 'vue-router'
import { authMiddleware } from './guard'
import { raiseError } from '@/lib/fatal'

export const routes: RouteRecordRaw[] = [
  { name: 'account', path: '/account', component: () => import('@/pages/placeholder.vue'), meta: { title: 'Account' } },
  { name: 'achievement', path: '/achievement', component: () => import('@/pages/placeholder.vue'), meta: { title: 'Achievements' } },
  { name: 'ai-test', path: '/ai-test', component: () => import('@/pages/ai-test.vue') },
  { name: 'blocked', path: '/blocked', component: () => import('@/pages/blocked.vue') },
  { name: 'developer', path: '/developer', component: () => import('@/pages/developer.vue') },
  { name: 'index', path: '/', component: () => import('@/pages/index.vue') },
  { name: 'lobby', path: '/lobby', component: () => import('@/pages/placeholder.vue'), meta: { title: 'Lobby' } },
  { name: 'main', path: '/main', component: () => import('@/pages/placeholder.vue'), meta: { title: 'Dashboard' } },
  { name: 'mini-id', path: '/mini/:id', component: () => import('@/pages/placeholder.vue'), meta: { title: 'Mini Player' } },
  { name: 'permission', path: '/permission', component: () => import('@/pages/permission.vue') },
  { name: 'ranking', path: '/ranking', component: () => import('@/pages/placeholder.vue'), meta: { title: 'Ranking' } },
  { name: 'session-id', path: '/session/:id', component: () => import('@/pages/placeholder.vue'), meta: { title: 'Session' } },
  { name: 'session-celebrate-id', path: '/session/celebrate/:id', component: () => import('@/pages/placeholder.vue'), meta: { title: 'Celebrate' } },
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
