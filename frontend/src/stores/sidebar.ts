// Whether the sidebar is expanded: expanded unless browser storage "sidebar-expanded" says
// "false"; the toggle stores "true" or "false".
import { ref } from 'vue'
import { readStorage, StorageKeys, writeStorage } from '../storage/keys'

const expanded = ref(readStorage(StorageKeys.sidebarExpanded) !== 'false')

export function useSidebar() {
  return {
    expanded,
    toggle() {
      expanded.value = !expanded.value
      writeStorage(StorageKeys.sidebarExpanded, expanded.value ? 'true' : 'false')
    },
    // Tests start from what storage holds now.
    restore: () => (expanded.value = readStorage(StorageKeys.sidebarExpanded) !== 'false'),
  }
}
