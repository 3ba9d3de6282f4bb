// The error shown instead of the whole application in this window.
import { ref } from 'vue'

export interface AppError {
  statusCode?: number
  statusMessage?: string
  message?: string
}

export const shownError = ref<AppError | null>(null)

/** The first error stays until the next completed navigation clears it. */
export function raiseError(error: AppError | unknown): void {
  if (shownError.value) return
  if (error && typeof error === 'object' && ('statusCode' in error || 'message' in error)) {
    shownError.value = error as AppError
  } else {
    shownError.value = { message: String(error) }
  }
}

export function clearError(): void {
  shownError.value = null
}

/** The application name in an error page's document title. */
export const ERROR_PAGE_APP_NAME = 'Velmora'

export interface ErrorPageProps {
  statusCode: number
  statusMessage: string
  description: string
}

export function errorPageProps(error: AppError): ErrorPageProps {
  const statusCode = error.statusCode ?? 500
  return {
    statusCode,
    statusMessage: error.statusMessage || (statusCode === 404 ? 'Page Not Found' : 'Internal Server Error'),
    description: error.message || String(error),
  }
}
