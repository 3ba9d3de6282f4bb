// Shared set-up for unit tests: a fresh fake shell and a fresh pinia per test.
import { createPinia, setActivePinia } from 'pinia'
import { setBridge } from '@/platform/bridge'
import { createFakeShell, type FakeOptions } from '@/platform/fake'
import { resetStoreHandle } from '@/services/storage'

export function useFakeShell(options: FakeOptions = {}) {
  const shell = createFakeShell(options)
  setBridge(shell.bridge)
  resetStoreHandle()
  setActivePinia(createPinia())
  return shell
}
