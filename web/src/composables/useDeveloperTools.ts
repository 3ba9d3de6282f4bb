// The developer page's switches and one-off actions. The blocker's parts are switched through the
// blocker's store, with the ports the blocker listens on; a refused switch is only logged and
// keeps its new position until the page is opened again.
import { reactive } from 'vue'
import { showInviteReminder } from '@/platform/events'
import { getCertificatePath, installCertificate, testNotification } from '@/platform/commands'
import { TEST_DOMAINS } from '@/lib/developer'
import { useBlockerStore } from '@/stores/blockerStore'

async function logged(run: () => Promise<unknown>, ok: string, fail: string) {
  try {
    await run()
    console.log(ok)
  } catch (e) {
    console.error(fail, e)
  }
}

export function useDeveloperTools() {
  const blocker = useBlockerStore()
  const toggles = reactive<Record<string, boolean>>({ enableProxy: false, enableMITM: false, enablePAC: false })

  /** What the page asks when it opens: a part found running shows its switch on. */
  function open() {
    void blocker.refresh().then((on) => {
      if (on.pac) toggles.enablePAC = true
      if (on.mitm) toggles.enableMITM = true
      if (on.proxy) toggles.enableProxy = true
    })
    getCertificatePath().catch(() => {})
  }

  async function runAction(key: string) {
    switch (key) {
      case 'testInviteModal':
        return logged(() => showInviteReminder.emit(null), 'Invite modal triggered', 'Failed to trigger invite modal:')
      case 'testInviteReminder':
        return logged(() => showInviteReminder.emit(null), 'Invite reminder event emitted', 'Failed to emit invite reminder event:')
      case 'testDailyReminder':
        // Not a command of the core: the shell refuses it, and the page logs that refusal.
        return testNotification('daily_reminder').catch((e) => console.error('Failed to send daily reminder:', e))
      case 'testGenerateKeypair':
        return logged(() => blocker.issueCertificate(TEST_DOMAINS), 'Keypair generated successfully', 'Failed to generate keypair:')
      case 'installChromeCA':
        return logged(() => installCertificate(), 'Certificate installed successfully', 'Failed to install certificate:')
    }
  }

  async function setToggle(key: string, on: boolean) {
    toggles[key] = on
    const switched =
      key === 'enableProxy' ? blocker.setProxy(on)
      : key === 'enableMITM' ? blocker.setMitm(on, TEST_DOMAINS)
      : key === 'enablePAC' ? blocker.setPac(on, TEST_DOMAINS.slice(0, 2))
      : undefined
    await switched?.catch((e) => console.error(`[developer] ${key}:`, e))
  }

  return { toggles, open, runAction, setToggle }
}
