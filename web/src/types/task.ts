/** A task of the product API. */
export interface Task {
  id: number
  context: string
  is_completed: boolean | number
  source?: string | null
  source_id?: string | number | null
  is_old_task?: boolean
  /** Team lists only: the owner's name and picture. */
  owner?: string
  avatar?: string | null
  [key: string]: unknown
}

export interface NewTask {
  context: string
  source?: string
  source_id?: string | number
}
