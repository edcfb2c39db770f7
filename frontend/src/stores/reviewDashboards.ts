// The review dashboards of the whole application: the list the engine keeps and the one shown.
// Dashboard actions put the failure of a bound call into the store's error.
import { computed, ref, shallowRef } from 'vue'
import { CopyReviewDashboard, CreateReviewDashboard, DeleteReviewDashboard, ListReviewDashboards, UpdateReviewDashboard } from '../bridge'
import type { ReviewDashboardView } from '../bridge'

export const MAX_DASHBOARDS = 5
export const NEW_DASHBOARD_NAME = '未命名看板'

const message = (err: unknown) => (err instanceof Error ? err.message : String(err))

function createStore() {
  const dashboards = shallowRef<ReviewDashboardView[]>([])
  const currentId = ref(0)
  const loading = ref(false)
  const error = ref('')
  const current = computed(() => dashboards.value.find((d) => d.id === currentId.value) ?? dashboards.value[0] ?? null)
  const canCreate = computed(() => dashboards.value.length < MAX_DASHBOARDS)

  async function guarded<T>(work: () => Promise<T>): Promise<T | undefined> {
    loading.value = true
    try {
      return await work()
    } catch (err) {
      error.value = message(err)
      return undefined
    } finally {
      loading.value = false
    }
  }

  async function reload(): Promise<void> {
    await guarded(async () => {
      dashboards.value = (await ListReviewDashboards()) ?? []
      if (!dashboards.value.some((d) => d.id === currentId.value)) currentId.value = dashboards.value[0]?.id ?? 0
    })
  }

  const full = () => {
    if (canCreate.value) return false
    error.value = `最多 ${MAX_DASHBOARDS} 套仪表盘`
    return true
  }

  return {
    dashboards,
    currentId,
    current,
    loading,
    error,
    maximum: MAX_DASHBOARDS,
    canCreate,
    reload,
    select(id: number) {
      currentId.value = id
    },
    async create() {
      if (full()) return
      await guarded(async () => {
        const id = await CreateReviewDashboard({ name: NEW_DASHBOARD_NAME })
        dashboards.value = (await ListReviewDashboards()) ?? []
        currentId.value = id
      })
    },
    async rename(id: number, name: string) {
      const trimmed = name.trim()
      if (!trimmed) return
      await guarded(() => UpdateReviewDashboard({ id, name: trimmed }))
      await reload()
    },
    async remove(id: number) {
      if (dashboards.value.length <= 1) {
        error.value = '至少保留一套仪表盘'
        return
      }
      await guarded(() => DeleteReviewDashboard(id))
      await reload()
    },
    async duplicate() {
      const source = current.value
      if (!source || full()) return
      await guarded(async () => {
        const id = await CopyReviewDashboard(source.id)
        dashboards.value = (await ListReviewDashboards()) ?? []
        currentId.value = id
      })
    },
    clearError() {
      error.value = ''
    },
  }
}

export type ReviewDashboardsStore = ReturnType<typeof createStore>
let store: ReviewDashboardsStore | undefined

export function useReviewDashboards(): ReviewDashboardsStore {
  store ??= createStore()
  return store
}

export function resetReviewDashboards(): void {
  store = undefined
}
