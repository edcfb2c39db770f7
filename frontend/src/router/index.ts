import { createRouter, createWebHashHistory, type RouteRecordRaw } from 'vue-router'

export const routes: RouteRecordRaw[] = [{ path: '/', name: 'root', component: () => import('../views/RootView.vue') }]

export function createAppRouter() {
  return createRouter({ history: createWebHashHistory(), routes })
}
