// Debian's Chromium through the program's PAC file and intercepting proxy, both already running
// in this network namespace, with the issuing CA trusted in the NSS database of $HOME: a blocked
// HTTPS host shows the block page on every one of 20 loads in a row, its "www." form and any
// other subdomain (which the certificate covers by its wildcard names) are blocked the same way,
// so is an international name entered in capitals ("Bücher.test", which the browser asks for as
// "xn--bcher-kva.test"), and an allowed host reaches a local origin directly. The blocked page is kept as
// build/screenshots/blocker/through-proxy.png.
import http from 'node:http'
import { launch, screenshot, waitFor } from '../e2e/harness.mjs'

const PAC = 'http://127.0.0.1:50001/proxy.pac'
const TITLE = 'Site blocked — Velmora'
const HEADING = 'This site is off-limits'

let failed = 0
function check(name, ok, detail = '') {
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${name}${ok || !detail ? '' : `: ${detail}`}`)
  if (!ok) failed++
}

// The allowed host's origin, on loopback: it notes the Host header of every request it serves.
const hosts = []
const origin = http.createServer((req, res) => {
  hosts.push(req.headers.host)
  res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' })
  res.end('<!doctype html><title>Allowed origin</title><p>served directly</p>')
})
await new Promise((resolve) => origin.listen(0, '127.0.0.1', resolve))
const allowed = `allowed.test:${origin.address().port}`

await waitFor(() => fetch(PAC).then((r) => r.ok, () => false), 'the PAC server')
const { context, cleanup } = await launch([
  `--proxy-pac-url=${PAC}`,
  '--host-resolver-rules=MAP blocked.test 127.0.0.1, MAP *.blocked.test 127.0.0.1, MAP allowed.test 127.0.0.1, MAP xn--bcher-kva.test 127.0.0.1',
])
try {
  // One navigation: the block page's answer, title and heading as the browser rendered them.
  const load = async (page, url) => {
    try {
      const response = await page.goto(url, { waitUntil: 'domcontentloaded', timeout: 20_000 })
      const text = await page.locator('body').innerText()
      const title = await page.title()
      if (response?.status() === 403 && title === TITLE && text.includes(HEADING)) return ''
      return `status ${response?.status()}, title "${title}"`
    } catch (e) {
      return e.message.split('\n')[0]
    }
  }

  // All in one tab, as a user reloading the page would.
  const page = await context.newPage()
  const problems = []
  for (let i = 1; i <= 20; i++) {
    const problem = await load(page, 'https://blocked.test/')
    if (problem) problems.push(`load ${i}: ${problem}`)
  }
  check('blocked.test shows the block page on 20 loads in a row', problems.length === 0, problems.join('; '))
  // Let the entrance animations finish before the picture is taken.
  await page.waitForTimeout(1500)
  await screenshot(page, 'blocker', 'through-proxy')

  // The later checks each get a tab of their own, untouched by an error page of another.
  for (const host of ['www.blocked.test', 'sub.blocked.test', 'bücher.test']) {
    const problem = await load(await context.newPage(), `https://${host}/`)
    check(`${host} shows the block page`, !problem, problem)
  }

  const direct = await context.newPage()
  const response = await direct.goto(`http://${allowed}/`, { waitUntil: 'domcontentloaded', timeout: 20_000 }).catch((e) => e)
  const reached = !(response instanceof Error) && response?.status() === 200 && (await direct.title()) === 'Allowed origin'
  check('an allowed host reaches its local origin directly', reached && hosts.includes(allowed),
    response instanceof Error ? response.message.split('\n')[0] : `status ${response?.status()}, hosts ${hosts.join(',')}`)
} finally {
  await cleanup()
  origin.close()
}
process.exit(failed === 0 ? 0 : 1)
