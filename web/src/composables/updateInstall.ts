// Installing an update with its progress, then starting the program again: what the updater
// window's page does with an update it found, kept apart from the periodic checker and the session
// it asks about, which that page does not load.
import { app, updater } from '@/platform'
import { progressTracker } from '@/lib/updates'
import { useAppStates } from '@/stores/appStates'

export async function downloadInstallRestart(finishedLine: string): Promise<void> {
  const states = useAppStates()
  await updater.downloadAndInstall(progressTracker((p) => (states.updateProgress = p), finishedLine))
  await app.restart()
}

export async function installAvailableUpdate(): Promise<boolean> {
  const update = await updater.check()
  if (!update) return false
  await downloadInstallRestart('download finished')
  return true
}
