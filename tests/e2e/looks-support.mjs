// What the look tests share: the contrast of every text of a page as drawn, the colours of a
// picture of a page, and waiting for a page to settle before it is judged.
import assert from 'node:assert/strict'

/** The least contrast a text may have against its background (WCAG's level for large text and controls). */
export const MIN_CONTRAST = 3

/** The contrast ratio of two opaque colours ({r, g, b}, 0 to 255). */
export function ratio(a, b) {
  const f = (v) => ((v /= 255) <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4)
  const luminance = ({ r, g, b }) => 0.2126 * f(r) + 0.7152 * f(g) + 0.0722 * f(b)
  const [l1, l2] = [luminance(a), luminance(b)].sort((x, y) => y - x)
  return Math.round(((l1 + 0.05) / (l2 + 0.05)) * 100) / 100
}

/**
 * Runs in the page: every visible text with its colour, the colour of what lies under it and their
 * contrast ratio. A text that is faded on purpose (disabled, greyed by opacity) is not judged.
 */
export function contrastOf() {
  const parse = (c) => {
    const m = /rgba?\(([^)]+)\)/.exec(c)
    if (!m) return null
    const [r, g, b, a = 1] = m[1].split(/[\s,/]+/).filter(Boolean).map(Number)
    return { r, g, b, a }
  }
  const over = (top, under) => ({
    r: top.r * top.a + under.r * (1 - top.a),
    g: top.g * top.a + under.g * (1 - top.a),
    b: top.b * top.a + under.b * (1 - top.a),
    a: 1,
  })
  const luminance = ({ r, g, b }) => {
    const f = (v) => ((v /= 255) <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4)
    return 0.2126 * f(r) + 0.7152 * f(g) + 0.0722 * f(b)
  }
  // What lies under the text at its middle, as drawn: the opaque background of the first element
  // below it, with the half-transparent ones on the way laid over it; for a gradient, each of its
  // colours; none over a picture.
  function backgroundsOf(el, x, y) {
    const stack = document.elementsFromPoint(x, y)
    const from = stack.indexOf(el)
    if (from < 0) return []
    const layers = []
    for (const e of stack.slice(from)) {
      if (e !== el && (e instanceof HTMLImageElement || e instanceof HTMLVideoElement || e instanceof HTMLCanvasElement)) return []
      const style = getComputedStyle(e)
      const c = parse(style.backgroundColor)
      if (style.backgroundImage !== 'none') {
        const stops = (style.backgroundImage.match(/rgba?\([^)]+\)/g) ?? []).map(parse)
        if (style.backgroundImage.includes('url(') || !stops.length || stops.some((s) => s.a < 1)) return []
        return stops.map((s) => layers.reduceRight((under, top) => over(top, under), s))
      }
      if (c && c.a > 0) {
        layers.push(c)
        if (c.a >= 1) return [layers.reduceRight((under, top) => over(top, under))]
      }
    }
    return []
  }
  const hex = ({ r, g, b }) => '#' + [r, g, b].map((v) => Math.round(v).toString(16).padStart(2, '0')).join('')
  const found = []
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT)
  const seen = new Set()
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    const el = n.parentElement
    if (!el || seen.has(el) || !n.textContent.trim()) continue
    seen.add(el)
    if (el.closest('svg, [disabled], [aria-hidden="true"], option, script, style')) continue
    const range = document.createRange()
    range.selectNodeContents(n)
    const rect = range.getBoundingClientRect()
    const style = getComputedStyle(el)
    if (!rect.width || !rect.height || style.visibility !== 'visible' || rect.top < 0 || rect.bottom > innerHeight || rect.left < 0 || rect.right > innerWidth) continue
    let faded = false
    for (let e = el; e; e = e.parentElement) if (Number(getComputedStyle(e).opacity) < 0.99) faded = true
    if (faded) continue // greyed on purpose, or caught in a fade
    const fg = parse(style.color)
    if (!fg) continue
    for (const bg of backgroundsOf(el, rect.left + rect.width / 2, rect.top + rect.height / 2)) {
      const text = over(fg, bg)
      const [l1, l2] = [luminance(text), luminance(bg)].sort((a, b) => b - a)
      found.push({ text: n.textContent.trim().slice(0, 40), cls: el.className?.baseVal ?? el.className, color: hex(text), background: hex(bg), ratio: Math.round(((l1 + 0.05) / (l2 + 0.05)) * 100) / 100 })
    }
  }
  return found
}

/** Fails with every text of the page that does not stand out enough. */
export async function assertReadable(page, where, least = 4) {
  const texts = await page.evaluate(contrastOf)
  assert.ok(texts.length >= least, `${where}: texts were judged`)
  const poor = texts.filter((t) => t.ratio < MIN_CONTRAST)
  assert.deepEqual(poor, [], `${where}: texts that do not stand out`)
}
/** Waits for the fonts and for every transition under way (not the endless pulses) to end. */
export const settled = (page) =>
  page.evaluate(async () => {
    await document.fonts.ready
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))
    const ending = document.getAnimations().filter((a) => a.effect?.getComputedTiming().iterations !== Infinity)
    await Promise.race([Promise.all(ending.map((a) => a.finished.catch(() => undefined))), new Promise((r) => setTimeout(r, 5000))])
  })

/** The colours of a picture of the page at the given points, as drawn (read in a blank page of its own). */
export async function pixelsAt(context, page, points) {
  const png = (await page.screenshot()).toString('base64')
  const reader = await context.newPage()
  try {
    return await reader.evaluate(async ({ png, points }) => {
      const picture = new Image()
      picture.src = `data:image/png;base64,${png}`
      await picture.decode()
      const canvas = Object.assign(document.createElement('canvas'), { width: picture.width, height: picture.height })
      const g = canvas.getContext('2d')
      g.drawImage(picture, 0, 0)
      return points.map(([x, y]) => {
        const [r, gr, b] = g.getImageData(Math.round(x), Math.round(y), 1, 1).data
        return { r, g: gr, b }
      })
    }, { png, points })
  } finally {
    await reader.close()
  }
}
/**
 * Fails unless the tour's lit target stands out from the veil around it: its outline, or the lit
 * page inside it, has at least the least contrast against the veil (read at the target's left edge).
 */
export async function assertMarked(context, page, where) {
  const hole = await page.locator('.tour-hole').boundingBox()
  assert.ok(hole, `${where}: the tour lights its target`)
  const y = hole.y + hole.height / 2
  const [veil, ring, inside] = await pixelsAt(context, page, [[hole.x - 8, y], [hole.x - 2, y], [hole.x + 2, y]])
  const best = Math.max(ratio(ring, veil), ratio(inside, veil))
  assert.ok(best >= MIN_CONTRAST, `${where}: the target stands out from the veil only ${best}:1 (veil ${JSON.stringify(veil)}, outline ${JSON.stringify(ring)}, inside ${JSON.stringify(inside)})`)
}
