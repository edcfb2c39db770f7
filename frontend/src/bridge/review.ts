// The records of the review-dashboard methods. Keys are the JSON keys the program reads and
// writes; times are Unix seconds. A module's query names the review day as "{{trade_date}}".

export interface ReviewDashboardView {
  id: number
  name: string
  sort: number
  created_at: number
  updated_at: number
}

// Create ignores the id; a blank name or a sort of 0 leaves the program's default (create) or
// the stored value (update).
export interface ReviewDashboardInput {
  id?: number
  name?: string
  sort?: number
}

export type ReviewViz = 'bar' | 'kpi' | 'pie' | 'line' | 'table'

export interface ReviewModuleView {
  id: number
  dashboard_id: number
  title: string
  note: string
  sql_text: string
  viz: ReviewViz
  col: number
  row: number
  w: number
  h: number
  builtin: boolean
  hidden: boolean
  sort: number
  created_at: number
  updated_at: number
}

// hidden left out means unchanged; w of 0 leaves the layout as it is (update). The chart kind
// may be any text: the program keeps the known ones and makes the rest "table".
export interface ReviewModuleInput {
  id?: number
  dashboard_id?: number
  title?: string
  note?: string
  sql_text?: string
  viz?: string
  col?: number
  row?: number
  w?: number
  h?: number
  hidden?: boolean
  sort?: number
}

export interface ReviewLibraryItem {
  title: string
  note: string
  sql_text: string
  viz: ReviewViz
}
