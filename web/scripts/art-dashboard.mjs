#!/usr/bin/env node
// Draws the program's own pictures: its mark, the alert, empty-list, invitation and default-avatar
// pictures, the letter tiles of the integrations, the theme previews and the sign-in carousel's
// slides with their decorations. Every picture is made from the templates below; run
//   node web/scripts/art-dashboard.mjs
// and commit web/src/assets/dashboard/ with it. Only presentation attributes are used (no style
// attributes or elements), so the pictures render under the pages' content security policy.
import fs from 'node:fs'
import path from 'node:path'
import { fileURLToPath } from 'node:url'

const here = path.dirname(fileURLToPath(import.meta.url))
const out = path.resolve(here, '../src/assets/dashboard')

const VIOLET = '#4D11F6'
const VIOLET_LIGHT = '#7849FF'
const LAVENDER = '#EDE7FF'
const INK = '#1F2233'
const GREY = '#9CA3AF'
const MIST = '#F3F4F6'

const svg = (w, h, body, label) =>
  `<svg xmlns="http://www.w3.org/2000/svg" width="${w}" height="${h}" viewBox="0 0 ${w} ${h}"${
    label ? ` role="img" aria-label="${label}"` : ''
  }>\n${body.trim()}\n</svg>\n`

const gradient = (id, from, to, x2 = 1, y2 = 1) =>
  `<linearGradient id="${id}" x1="0" y1="0" x2="${x2}" y2="${y2}"><stop offset="0" stop-color="${from}"/><stop offset="1" stop-color="${to}"/></linearGradient>`

/** The mark: a figure with raised arms (a V under a dot) on a violet rounded square. */
function mark(size = 64) {
  return svg(size, size, `
<defs>${gradient('vlm-mark', VIOLET_LIGHT, VIOLET)}</defs>
<g transform="scale(${size / 64})">
  <rect x="2" y="2" width="60" height="60" rx="16" fill="url(#vlm-mark)"/>
  <path d="M17 23 L32 47 L47 23" fill="none" stroke="#FFFFFF" stroke-width="7" stroke-linecap="round" stroke-linejoin="round"/>
  <circle cx="32" cy="17" r="5" fill="#FFFFFF"/>
  <path d="M12 12 A26 26 0 0 1 22 6" fill="none" stroke="#FFFFFF" stroke-opacity=".35" stroke-width="3" stroke-linecap="round"/>
</g>`, 'Velmora')
}

/** The alert picture: a shield with an exclamation mark. */
function alert() {
  return svg(53, 53, `
<defs>${gradient('vlm-alert', '#FFB547', '#F97316')}</defs>
<circle cx="26.5" cy="26.5" r="26" fill="#FFF4E5"/>
<path d="M26.5 9 L40 14.5 V25 C40 34 34 40.5 26.5 44 C19 40.5 13 34 13 25 V14.5 Z" fill="url(#vlm-alert)"/>
<rect x="24.5" y="17" width="4" height="14" rx="2" fill="#FFFFFF"/>
<circle cx="26.5" cy="36" r="2.4" fill="#FFFFFF"/>`)
}

/** The empty-list picture: an open tray with a dashed card floating above it. */
function empty() {
  return svg(120, 96, `
<ellipse cx="60" cy="86" rx="44" ry="6" fill="${MIST}"/>
<rect x="38" y="10" width="44" height="34" rx="6" fill="#FFFFFF" stroke="${GREY}" stroke-width="2" stroke-dasharray="5 4"/>
<path d="M47 22 H73 M47 30 H65" stroke="#D1D5DB" stroke-width="3" stroke-linecap="round"/>
<path d="M16 52 L30 36 H90 L104 52 V74 C104 78 101 81 97 81 H23 C19 81 16 78 16 74 Z" fill="${LAVENDER}"/>
<path d="M16 52 H42 L47 60 H73 L78 52 H104 V74 C104 78 101 81 97 81 H23 C19 81 16 78 16 74 Z" fill="#D9CEFF"/>
<circle cx="98" cy="20" r="3" fill="${VIOLET_LIGHT}" fill-opacity=".5"/>
<circle cx="22" cy="28" r="2" fill="${VIOLET_LIGHT}" fill-opacity=".4"/>`)
}

/** The invitation picture: an open envelope with two people and a heart. */
function invitation() {
  return svg(160, 110, `
<defs>${gradient('vlm-inv', VIOLET_LIGHT, VIOLET)}</defs>
<ellipse cx="80" cy="102" rx="60" ry="6" fill="${MIST}"/>
<path d="M24 46 L80 12 L136 46 V92 C136 95 134 97 131 97 H29 C26 97 24 95 24 92 Z" fill="#D9CEFF"/>
<rect x="38" y="22" width="84" height="58" rx="8" fill="#FFFFFF" stroke="${LAVENDER}" stroke-width="2"/>
<circle cx="66" cy="42" r="9" fill="${VIOLET_LIGHT}"/>
<path d="M52 66 C52 57 60 53 66 53 C72 53 80 57 80 66" fill="${VIOLET_LIGHT}"/>
<circle cx="94" cy="44" r="8" fill="#F9A8D4"/>
<path d="M82 66 C82 58 88 55 94 55 C100 55 106 58 106 66" fill="#F9A8D4"/>
<path d="M24 46 L80 78 L136 46 V92 C136 95 134 97 131 97 H29 C26 97 24 95 24 92 Z" fill="url(#vlm-inv)"/>
<path d="M80 20 C80 14 88 12 90 18 C92 12 100 14 100 20 C100 27 90 31 90 33 C90 31 80 27 80 20 Z" fill="#F472B6" transform="translate(28 -4)"/>`)
}

/** The picture shown for a user without an avatar of their own. */
function avatar() {
  return svg(128, 128, `
<circle cx="64" cy="64" r="64" fill="${LAVENDER}"/>
<circle cx="64" cy="50" r="22" fill="${VIOLET_LIGHT}" fill-opacity=".55"/>
<path d="M22 110 C26 86 44 76 64 76 C84 76 102 86 106 110 A64 64 0 0 1 22 110 Z" fill="${VIOLET_LIGHT}" fill-opacity=".55"/>`)
}

/** A neutral tile with one letter, for a service whose own picture we do not use. */
function letterTile(letter) {
  return svg(40, 40, `
<rect x="0.5" y="0.5" width="39" height="39" rx="9" fill="${MIST}" stroke="#E5E7EB"/>
<text x="20" y="26.5" text-anchor="middle" font-family="Inter, system-ui, sans-serif" font-size="18" font-weight="600" fill="#4B5563">${letter}</text>`)
}

/** A small picture of the program in the light or the dark theme. */
function themePreview(dark) {
  const bg = dark ? '#111827' : '#FFFFFF'
  const bar = '#000000'
  const card = dark ? '#1F2937' : MIST
  const line = dark ? '#374151' : '#E5E7EB'
  return svg(160, 100, `
<rect x="0.5" y="0.5" width="159" height="99" rx="8" fill="${bg}" stroke="${line}"/>
<path d="M0.5 8.5 A8 8 0 0 1 8.5 0.5 H151.5 A8 8 0 0 1 159.5 8.5 V12 H0.5 Z" fill="${bar}"/>
<rect x="6" y="4" width="4" height="4" rx="1" fill="${VIOLET_LIGHT}"/>
<rect x="10" y="20" width="140" height="28" rx="5" fill="${card}"/>
<circle cx="24" cy="34" r="8" fill="${VIOLET_LIGHT}"/>
<rect x="38" y="28" width="50" height="5" rx="2.5" fill="${line}"/>
<rect x="38" y="37" width="32" height="4" rx="2" fill="${line}"/>
<rect x="112" y="29" width="30" height="10" rx="5" fill="${VIOLET}"/>
<rect x="10" y="56" width="66" height="34" rx="5" fill="${card}"/>
<rect x="84" y="56" width="66" height="34" rx="5" fill="${card}"/>
<rect x="18" y="66" width="40" height="4" rx="2" fill="${line}"/>
<rect x="92" y="66" width="40" height="4" rx="2" fill="${line}"/>`)
}

// ---- the sign-in carousel --------------------------------------------------------------------

const SLIDES = {
  plan: { from: '#7849FF', to: '#4D11F6', accent: '#FDE68A' },
  attack: { from: '#5B5BF7', to: '#2E1A8F', accent: '#67E8F9' },
  celebrate: { from: '#A855F7', to: '#5B21B6', accent: '#F9A8D4' },
}

/** Soft circles behind every slide, placed the same way for all three. */
const backdrop = (id, { from, to }) => `
<defs>${gradient(`bg-${id}`, from, to, 0.4, 1)}</defs>
<rect width="480" height="720" fill="url(#bg-${id})"/>
<circle cx="420" cy="90" r="120" fill="#FFFFFF" fill-opacity=".06"/>
<circle cx="40" cy="640" r="160" fill="#FFFFFF" fill-opacity=".05"/>
<circle cx="240" cy="330" r="170" fill="#FFFFFF" fill-opacity=".08"/>`

function slidePlan() {
  const { accent } = SLIDES.plan
  const rows = [0, 1, 2, 3]
    .map((i) => {
      const y = 238 + i * 46
      const done = i < 2
      return `<rect x="${150}" y="${y}" width="22" height="22" rx="6" fill="${done ? VIOLET : '#FFFFFF'}" stroke="${VIOLET}" stroke-width="2"/>
${done ? `<path d="M${155} ${y + 11} l5 5 l8 -10" fill="none" stroke="#FFFFFF" stroke-width="3" stroke-linecap="round" stroke-linejoin="round"/>` : ''}
<rect x="${184}" y="${y + 6}" width="${[130, 100, 118, 86][i]}" height="10" rx="5" fill="${done ? '#C4B5FD' : '#E5E7EB'}"/>`
    })
    .join('\n')
  return svg(480, 720, `${backdrop('plan', SLIDES.plan)}
<rect x="120" y="170" width="240" height="260" rx="20" fill="#FFFFFF"/>
<rect x="150" y="196" width="110" height="14" rx="7" fill="${INK}" fill-opacity=".85"/>
${rows}
<circle cx="352" cy="176" r="26" fill="${accent}"/>
<path d="M340 176 h24 M352 164 v24" stroke="${INK}" stroke-width="4" stroke-linecap="round"/>`)
}

function slideAttack() {
  const { accent } = SLIDES.attack
  const r = 96
  const c = 2 * Math.PI * r
  return svg(480, 720, `${backdrop('attack', SLIDES.attack)}
<circle cx="240" cy="320" r="${r + 28}" fill="#FFFFFF" fill-opacity=".12"/>
<circle cx="240" cy="320" r="${r}" fill="none" stroke="#FFFFFF" stroke-opacity=".25" stroke-width="18"/>
<circle cx="240" cy="320" r="${r}" fill="none" stroke="${accent}" stroke-width="18" stroke-linecap="round"
  stroke-dasharray="${(c * 0.68).toFixed(1)} ${c.toFixed(1)}" transform="rotate(-90 240 320)"/>
<text x="240" y="334" text-anchor="middle" font-family="Inter, system-ui, sans-serif" font-size="44" font-weight="600" fill="#FFFFFF">24:10</text>
<rect x="170" y="456" width="140" height="40" rx="20" fill="#FFFFFF"/>
<circle cx="196" cy="476" r="8" fill="#22C55E"/>
<rect x="212" y="471" width="80" height="10" rx="5" fill="#C7D2FE"/>`)
}

function slideCelebrate() {
  const { accent } = SLIDES.celebrate
  const confetti = [
    [120, 170, '#FDE68A', 20], [350, 150, accent, -25], [90, 300, '#67E8F9', 40], [392, 290, '#FDE68A', 15],
    [160, 120, '#FFFFFF', 60], [318, 110, '#67E8F9', -50], [400, 420, accent, 30], [76, 430, '#FFFFFF', -15],
  ]
    .map(([x, y, fill, a]) => `<rect x="${x}" y="${y}" width="14" height="6" rx="3" fill="${fill}" transform="rotate(${a} ${x + 7} ${y + 3})"/>`)
    .join('\n')
  return svg(480, 720, `${backdrop('celebrate', SLIDES.celebrate)}
${confetti}
<path d="M180 200 H300 V250 C300 290 274 316 240 316 C206 316 180 290 180 250 Z" fill="#FDE68A"/>
<path d="M180 214 H152 C152 250 168 268 186 272 M300 214 H328 C328 250 312 268 294 272" fill="none" stroke="#FDE68A" stroke-width="10" stroke-linecap="round"/>
<rect x="226" y="314" width="28" height="44" fill="#FBBF24"/>
<rect x="196" y="356" width="88" height="22" rx="6" fill="#F59E0B"/>
<path d="M240 226 l9 18 l20 3 l-14 14 l3 20 l-18 -9 l-18 9 l3 -20 l-14 -14 l20 -3 Z" fill="#FFFFFF"/>`)
}

/** Two small floating decorations per slide, in the slide's accent colour. */
function decoration(kind, color) {
  const shapes = {
    spark: `<path d="M32 4 L38 26 L60 32 L38 38 L32 60 L26 38 L4 32 L26 26 Z" fill="${color}"/>`,
    ring: `<circle cx="32" cy="32" r="22" fill="none" stroke="${color}" stroke-width="8"/><circle cx="32" cy="32" r="6" fill="${color}"/>`,
    dots: [0, 1, 2].map((r) => [0, 1, 2].map((c) => `<circle cx="${12 + c * 20}" cy="${12 + r * 20}" r="5" fill="${color}"/>`).join('')).join(''),
    wave: `<path d="M4 40 C14 20 24 20 32 40 S50 60 60 40" fill="none" stroke="${color}" stroke-width="7" stroke-linecap="round"/>`,
  }
  return svg(64, 64, shapes[kind])
}

const files = {
  'logo.svg': mark(64),
  'alert.svg': alert(),
  'empty.svg': empty(),
  'invitation.svg': invitation(),
  'avatar.svg': avatar(),
  'tile-slack.svg': letterTile('S'),
  'tile-teams.svg': letterTile('T'),
  'tile-plavex.svg': letterTile('P'),
  'theme-light.svg': themePreview(false),
  'theme-dark.svg': themePreview(true),
  'slide-plan.svg': slidePlan(),
  'slide-attack.svg': slideAttack(),
  'slide-celebrate.svg': slideCelebrate(),
  'deco-plan-1.svg': decoration('spark', SLIDES.plan.accent),
  'deco-plan-2.svg': decoration('dots', '#FFFFFF'),
  'deco-attack-1.svg': decoration('ring', SLIDES.attack.accent),
  'deco-attack-2.svg': decoration('wave', '#FFFFFF'),
  'deco-celebrate-1.svg': decoration('spark', SLIDES.celebrate.accent),
  'deco-celebrate-2.svg': decoration('ring', '#FDE68A'),
}

fs.mkdirSync(out, { recursive: true })
for (const [name, text] of Object.entries(files)) fs.writeFileSync(path.join(out, name), text)
console.log(`art-dashboard: ${Object.keys(files).length} pictures in ${path.relative(process.cwd(), out) || out}`)
