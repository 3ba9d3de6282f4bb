#!/usr/bin/env node
// Draws the pictures of the celebration, ranking and achievement pages from templates:
// rank emblems, title-tier medals, title medallions, the twenty badge drawings, rockets,
// category glyphs, podium crowns, the default avatar, the coach, the invitation and the trophy.
// Run it after changing a template; its output under src/assets/celebration/ is committed.
//
//   node web/scripts/art-celebration.mjs
import fs from 'node:fs'
import path from 'node:path'
import { fileURLToPath } from 'node:url'

const here = path.dirname(fileURLToPath(import.meta.url))
const out = path.resolve(here, '../src/assets/celebration')

const files = new Map()
const put = (name, svg) => files.set(name, svg.replace(/\n\s*/g, '\n').trim() + '\n')
const svg = (size, body, extra = '') =>
  `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 ${size} ${size}" width="${size}" height="${size}"${extra}>\n${body}\n</svg>`

// ---- shared shapes ---------------------------------------------------------------------------

/** A five-pointed star centred on (cx, cy). */
function star(cx, cy, outer, inner = outer * 0.45) {
  const pts = []
  for (let i = 0; i < 10; i++) {
    const r = i % 2 ? inner : outer
    const a = (Math.PI / 5) * i - Math.PI / 2
    pts.push(`${(cx + r * Math.cos(a)).toFixed(1)},${(cy + r * Math.sin(a)).toFixed(1)}`)
  }
  return `<polygon points="${pts.join(' ')}"/>`
}

/** A four-pointed sparkle centred on (cx, cy). */
const sparklePath = (cx, cy, r) =>
  `M${cx} ${cy - r} Q${cx + r * 0.18} ${cy - r * 0.18} ${cx + r} ${cy} Q${cx + r * 0.18} ${cy + r * 0.18} ${cx} ${cy + r} ` +
  `Q${cx - r * 0.18} ${cy + r * 0.18} ${cx - r} ${cy} Q${cx - r * 0.18} ${cy - r * 0.18} ${cx} ${cy - r}Z`

/** A regular polygon of n corners, the first at the top. */
function polygon(cx, cy, r, n, turn = 0) {
  const pts = []
  for (let i = 0; i < n; i++) {
    const a = ((Math.PI * 2) / n) * i - Math.PI / 2 + turn
    pts.push(`${(cx + r * Math.cos(a)).toFixed(1)},${(cy + r * Math.sin(a)).toFixed(1)}`)
  }
  return pts.join(' ')
}

const gradient = (id, from, to, x2 = 0, y2 = 1) =>
  `<linearGradient id="${id}" x1="0" y1="0" x2="${x2}" y2="${y2}"><stop offset="0" stop-color="${from}"/><stop offset="1" stop-color="${to}"/></linearGradient>`

// Line icons on a 24-unit grid, drawn with a stroke by the caller.
const ICONS = {
  attendance: '<rect x="3" y="5" width="18" height="16" rx="2"/><path d="M3 10h18M8 3v4M16 3v4"/><path d="M8.5 15l2.5 2.5 4.5-5"/>',
  tasks: '<path d="M9 6h11M9 12h11M9 18h11"/><path d="M3.5 6l1.5 1.5 2.5-3M3.5 12l1.5 1.5 2.5-3M3.5 18l1.5 1.5 2.5-3"/>',
  focus: '<circle cx="12" cy="12" r="9"/><circle cx="12" cy="12" r="5"/><circle cx="12" cy="12" r="1.5"/><path d="M12 1v4M12 19v4M1 12h4M19 12h4"/>',
  streak: '<path d="M12 22c4.4 0 7-2.9 7-6.8 0-4.2-3.2-6.6-4.4-10.2-.3 2.3-1.6 3.7-3 4.4.2-3-1-5.8-3.4-7.4.2 3.6-3.2 6-3.2 10.6C5 19 7.6 22 12 22z"/><path d="M12 22c-1.8 0-3-1.3-3-3 0-2 1.6-2.8 2.2-4.6.9 1.2 3.8 2.2 3.8 4.6 0 1.7-1.2 3-3 3z"/>',
}

// ---- badge drawings: four animated categories, five tiers -------------------------------------
// Parts the page animates are recognised by their markup (see useAchievementIcons): glow shapes
// carry a blur filter, rings their dash pattern, the orbit, icon, crown and gem their group id,
// the dots their colours and the sparkles their rotation centre.

const CATEGORY = {
  attendance: { base: ['#3b82f6', '#1d4ed8'], glow: '#60a5fa' },
  tasks: { base: ['#10b981', '#047857'], glow: '#34d399' },
  focus: { base: ['#8b5cf6', '#5b21b6'], glow: '#a78bfa' },
  streak: { base: ['#f97316', '#c2410c'], glow: '#fdba74' },
}
const TIER_RIM = ['#b45309', '#9ca3af', '#f59e0b', '#22d3ee', '#e879f9']
export const SPARKLE_CENTRES = { sparkle: '24px 30px', alt: '104px 34px', gem: '100px 98px' }

function badge(category, tier) {
  const c = CATEGORY[category]
  const id = `b-${category}-${tier}`
  const defs = [
    gradient(`${id}-base`, c.base[0], c.base[1]),
    gradient(`${id}-rim`, '#ffffff', TIER_RIM[tier - 1]),
    `<filter id="${id}-blur" x="-50%" y="-50%" width="200%" height="200%"><feGaussianBlur stdDeviation="${4 + tier}"/></filter>`,
  ]
  const parts = []
  parts.push(`<circle cx="64" cy="64" r="${36 + tier * 2}" fill="${c.glow}" opacity="0.55" filter="url(#${id}-blur)"/>`)
  if (tier >= 3) parts.push(`<circle cx="64" cy="64" r="22" fill="#f0abfc" opacity="0.35" filter="url(#${id}-blur)"/>`)
  const rings = [['6 6', 52], ['4 8', 57], ['8 8', 61]].slice(0, tier >= 4 ? 3 : tier >= 3 ? 2 : 1)
  for (const [dash, r] of rings)
    parts.push(`<circle cx="64" cy="64" r="${r}" fill="none" stroke="${c.glow}" stroke-width="2" stroke-dasharray="${dash}" opacity="0.8"/>`)
  parts.push(`<circle cx="64" cy="64" r="40" fill="url(#${id}-base)" stroke="url(#${id}-rim)" stroke-width="${2 + tier}"/>`)
  parts.push(`<circle cx="64" cy="64" r="33" fill="none" stroke="#ffffff" stroke-opacity="0.25" stroke-width="1.5"/>`)
  if (tier >= 2) {
    parts.push(
      `<g id="orbit">` +
        `<ellipse cx="64" cy="64" rx="50" ry="18" fill="none" stroke="#ffffff" stroke-opacity="0.35" stroke-width="1.2" transform="rotate(-24 64 64)"/>` +
        `<circle cx="18" cy="84" r="3.5" fill="#ff5fc8"/>` +
        `<circle cx="110" cy="44" r="3.5" fill="#38e1ff"/>` +
        (tier >= 4 ? `<circle cx="100" cy="78" r="2.5" fill="#ff5fc8"/><circle cx="28" cy="50" r="2.5" fill="#38e1ff"/>` : '') +
        `</g>`,
    )
  }
  parts.push(
    // The icon's placement sits on an inner group: an animated transform on the marked group
    // would replace a transform of its own.
    `<g id="main-icon"><g transform="translate(44 44) scale(1.6667)" fill="none" stroke="#ffffff" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round">${ICONS[category]}</g></g>`,
  )
  if (tier >= 3) {
    parts.push(`<path d="${sparklePath(24, 30, 7)}" fill="#fff7ae" style="transform-origin: ${SPARKLE_CENTRES.sparkle}"/>`)
    parts.push(`<path d="${sparklePath(104, 34, 5)}" fill="#ffffff" style="transform-origin: ${SPARKLE_CENTRES.alt}"/>`)
  }
  if (tier >= 4) {
    parts.push(
      `<g id="crown"><path d="M46 24l6-12 12 9 12-9 6 12z" fill="#fbbf24" stroke="#b45309" stroke-width="1.5" stroke-linejoin="round"/>` +
        `<circle cx="52" cy="12" r="2.5" fill="#fde68a"/><circle cx="64" cy="9" r="2.5" fill="#fde68a"/><circle cx="76" cy="12" r="2.5" fill="#fde68a"/></g>`,
    )
  }
  if (tier >= 5) {
    parts.push(
      `<g id="gem"><polygon points="64,96 76,106 64,122 52,106" fill="#e879f9" stroke="#ffffff" stroke-width="1.5"/>` +
        `<polygon points="64,96 70,106 64,122 58,106" fill="#f5d0fe" opacity="0.7"/></g>`,
    )
    parts.push(`<path d="${sparklePath(100, 98, 5)}" fill="#fdf4ff" style="transform-origin: ${SPARKLE_CENTRES.gem}"/>`)
  }
  return svg(128, `<defs>${defs.join('')}</defs>\n${parts.join('\n')}`)
}

for (const category of Object.keys(CATEGORY)) for (let tier = 1; tier <= 5; tier++) put(`badges/${category}-${tier}.svg`, badge(category, tier))

// ---- category glyphs: white, for the rocket badge ------------------------------------------------
for (const [category, icon] of Object.entries(ICONS)) {
  put(
    `glyphs/${category}.svg`,
    `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" width="24" height="24" fill="none" stroke="#ffffff" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round">\n${icon}\n</svg>`,
  )
}

// ---- rockets: plain and five tiers -------------------------------------------------------------
const ROCKET_BODY = [
  ['#cbd5e1', '#64748b'],
  ['#fcd9b6', '#b45309'],
  ['#f1f5f9', '#94a3b8'],
  ['#fde68a', '#d97706'],
  ['#a5f3fc', '#0891b2'],
  ['#f5d0fe', '#a21caf'],
]
ROCKET_BODY.forEach(([light, dark], tier) => {
  const id = `r${tier}`
  const body = [
    `<defs>${gradient(`${id}-body`, light, dark, 1, 0)}${gradient(`${id}-flame`, '#fde047', '#f97316')}</defs>`,
    `<circle cx="64" cy="64" r="60" fill="${dark}" opacity="0.18"/>`,
    `<path d="M64 104c-7 8-6 16 0 20 6-4 7-12 0-20z" fill="url(#${id}-flame)"/>`,
    `<path d="M46 78l-12 14 2 10 14-8zM82 78l12 14-2 10-14-8z" fill="${dark}"/>`,
    `<path d="M64 10c16 14 22 34 20 64l-6 24H50l-6-24c-2-30 4-50 20-64z" fill="url(#${id}-body)" stroke="${dark}" stroke-width="2"/>`,
    `<circle cx="64" cy="50" r="10" fill="#1e1b4b" stroke="#ffffff" stroke-width="3"/>`,
    `<path d="M54 98h20v6H54z" fill="${dark}"/>`,
  ]
  for (let i = 0; i < tier; i++) body.push(`<g fill="#ffffff">${star(52 + i * 6, 80, 2.6)}</g>`)
  put(tier === 0 ? 'rockets/rocket.svg' : `rockets/rocket-${tier}.svg`, svg(128, body.join('\n')))
})

// ---- rank emblems ------------------------------------------------------------------------------
const RANKS = [
  ['starter', '#94a3b8', '#475569', 1],
  ['beginner', '#fdba74', '#c2410c', 2],
  ['emergent', '#6ee7b7', '#047857', 3],
  ['proficient', '#93c5fd', '#1d4ed8', 3],
  ['distinguished', '#c4b5fd', '#6d28d9', 4],
  ['master', '#fde68a', '#b45309', 5],
]
RANKS.forEach(([name, light, dark, marks], i) => {
  const id = `rank-${name}`
  const body = [
    `<defs>${gradient(`${id}-g`, light, dark)}</defs>`,
    `<polygon points="${polygon(64, 66, 54, 6)}" fill="url(#${id}-g)" stroke="${dark}" stroke-width="4" stroke-linejoin="round"/>`,
    `<polygon points="${polygon(64, 66, 42, 6)}" fill="none" stroke="#ffffff" stroke-opacity="0.45" stroke-width="2"/>`,
  ]
  for (let m = 0; m < Math.min(marks, 3); m++)
    body.push(`<path d="M40 ${92 - m * 14}l24-14 24 14" fill="none" stroke="#ffffff" stroke-width="6" stroke-linecap="round" stroke-linejoin="round"/>`)
  if (i >= 3) body.push(`<g fill="#ffffff">${star(64, 40, 12)}</g>`)
  if (i >= 4) body.push(`<g fill="#fef3c7">${star(40, 46, 6)}${star(88, 46, 6)}</g>`)
  if (i === 5) body.push(`<path d="M44 20l8-12 12 8 12-8 8 12z" fill="#fbbf24" stroke="#92400e" stroke-width="2" stroke-linejoin="round"/>`)
  put(`ranks/${name}.svg`, svg(128, body.join('\n')))
})

// ---- title-tier medals (small) --------------------------------------------------------------------
const TIER_COLOURS = [
  ['#fcd9b6', '#b45309'],
  ['#f1f5f9', '#64748b'],
  ['#fde68a', '#ca8a04'],
  ['#ddd6fe', '#6d28d9'],
]
TIER_COLOURS.forEach(([light, dark], i) => {
  const stars = Array.from({ length: i + 1 }, (_, k) => star(16 + (k - i / 2) * 6, 17, 3.2)).join('')
  put(
    `title-tiers/tier-${i + 1}.svg`,
    svg(32, `<defs>${gradient(`tt${i}`, light, dark)}</defs>\n<circle cx="16" cy="16" r="14" fill="url(#tt${i})" stroke="${dark}" stroke-width="2"/>\n<g fill="#ffffff">${stars}</g>`),
  )
})

// ---- title medallions, one per title --------------------------------------------------------------
const GLYPHS = {
  star: star(32, 32, 14),
  bolt: '<path d="M35 14L22 35h9l-3 15 14-22h-9z"/>',
  check: '<path d="M20 33l8 8 17-18" fill="none" stroke="#ffffff" stroke-width="5" stroke-linecap="round" stroke-linejoin="round"/>',
  flame: '<path d="M32 50c8 0 12-5 12-12 0-8-6-12-8-19-1 4-3 7-6 8 1-6-2-11-6-14 0 7-6 11-6 19 0 8 5 18 14 18z"/>',
  target: '<circle cx="32" cy="32" r="14" fill="none" stroke="#ffffff" stroke-width="4"/><circle cx="32" cy="32" r="5"/>',
  clock: '<circle cx="32" cy="32" r="14" fill="none" stroke="#ffffff" stroke-width="4"/><path d="M32 24v9l6 4" fill="none" stroke="#ffffff" stroke-width="4" stroke-linecap="round"/>',
  mountain: '<path d="M14 46l12-20 7 11 5-7 12 16z"/>',
  sprout: '<path d="M32 48V30M32 34c-8 0-12-6-12-12 8 0 12 5 12 12zM32 30c0-8 5-12 12-12 0 7-5 12-12 12z" fill="none" stroke="#ffffff" stroke-width="4" stroke-linecap="round"/>',
  shield: '<path d="M32 14l14 5v11c0 10-6 16-14 20-8-4-14-10-14-20V19z"/>',
  infinity: '<path d="M20 32c0-5 4-8 8-4l8 8c4 4 8 1 8-4s-4-8-8-4l-8 8c-4 4-8 1-8-4z" fill="none" stroke="#ffffff" stroke-width="4"/>',
  sword: '<path d="M46 14h4v4L30 38l-4-4z"/><path d="M20 32l12 12M24 40l-8 8" fill="none" stroke="#ffffff" stroke-width="4" stroke-linecap="round"/>',
  trophy: '<path d="M22 16h20v8c0 7-4 12-10 12s-10-5-10-12zM28 36h8v6h6v5H22v-5h6z"/>',
  rocket: '<path d="M32 12c7 6 9 15 8 26l-3 8h-10l-3-8c-1-11 1-20 8-26z"/><circle cx="32" cy="28" r="4" fill="#312e81"/>',
  dumbbell: '<path d="M14 28h6v8h-6zM44 28h6v8h-6zM20 24h5v16h-5zM39 24h5v16h-5zM25 30h14v4H25z"/>',
  gem: '<path d="M20 26l6-8h12l6 8-12 20z"/>',
  crown: '<path d="M16 42l3-20 9 9 4-12 4 12 9-9 3 20z"/>',
  hourglass: '<path d="M22 14h20v4l-7 14 7 14v4H22v-4l7-14-7-14z"/>',
  ace: '<rect x="20" y="14" width="24" height="34" rx="4"/><path d="M32 21L24 41h4l1.6-4h4.8l1.6 4h4zM30.8 33.5L32 29.5l1.2 4z" fill="#312e81" fill-rule="evenodd"/>',
  wave: '<path d="M14 36c4-6 8-6 12 0s8 6 12 0 8-6 12 0" fill="none" stroke="#ffffff" stroke-width="4" stroke-linecap="round"/><path d="M14 26c4-6 8-6 12 0s8 6 12 0 8-6 12 0" fill="none" stroke="#ffffff" stroke-opacity="0.6" stroke-width="4" stroke-linecap="round"/>',
  leaf: '<path d="M18 46c0-18 12-28 30-28 0 18-10 30-28 30zM20 44l16-16" />',
}
const TITLES = [
  ['title-committed', 'shield', '#6366f1'],
  ['title-completionist', 'check', '#10b981'],
  ['title-consistency-builder', 'infinity', '#0ea5e9'],
  ['title-dedicated', 'star', '#8b5cf6'],
  ['title-deep-work-sprinter', 'bolt', '#f59e0b'],
  ['title-efficient-operator', 'clock', '#14b8a6'],
  ['title-executioner', 'sword', '#ef4444'],
  ['title-getting-started', 'rocket', '#3b82f6'],
  ['title-greenie', 'sprout', '#22c55e'],
  ['title-iron-discipline', 'dumbbell', '#64748b'],
  ['title-legendary-focus', 'crown', '#eab308'],
  ['title-marathoner', 'mountain', '#0891b2'],
  ['title-no-excuses', 'target', '#dc2626'],
  ['title-on-a-roll', 'wave', '#06b6d4'],
  ['title-power-user', 'gem', '#a855f7'],
  ['title-productivity-ace', 'ace', '#f97316'],
  ['title-relentless', 'flame', '#ea580c'],
  ['title-task-slayer', 'trophy', '#d97706'],
  ['title-task-starter', 'leaf', '#16a34a'],
  ['title-unstoppable', 'hourglass', '#7c3aed'],
]
for (const [id, glyph, colour] of TITLES) {
  const body = [
    `<defs>${gradient(`${id}-g`, '#ffffff', colour, 0.6, 1)}</defs>`,
    `<path d="M20 44l-6 18 10-4 6 6 4-16zM44 44l6 18-10-4-6 6-4-16z" fill="${colour}" opacity="0.85"/>`,
    `<circle cx="32" cy="32" r="24" fill="${colour}" stroke="url(#${id}-g)" stroke-width="4"/>`,
    `<circle cx="32" cy="32" r="19" fill="none" stroke="#ffffff" stroke-opacity="0.35" stroke-width="1.5"/>`,
    `<g fill="#ffffff">${GLYPHS[glyph]}</g>`,
  ]
  put(`titles/${id}.svg`, svg(64, body.join('\n')))
}

// ---- podium crowns ------------------------------------------------------------------------------
for (const [name, light, dark] of [['gold', '#fef08a', '#eab308'], ['silver', '#f1f5f9', '#94a3b8'], ['bronze', '#fed7aa', '#b45309']]) {
  put(
    `crowns/${name}.svg`,
    svg(
      48,
      `<defs>${gradient(`crown-${name}`, light, dark)}</defs>\n` +
        `<path d="M6 36l4-22 10 10 4-14 4 14 10-10 4 22z" fill="url(#crown-${name})" stroke="${dark}" stroke-width="2" stroke-linejoin="round"/>\n` +
        `<rect x="6" y="36" width="36" height="6" rx="2" fill="${dark}"/>\n` +
        `<circle cx="10" cy="13" r="3" fill="${light}"/><circle cx="24" cy="9" r="3" fill="${light}"/><circle cx="38" cy="13" r="3" fill="${light}"/>`,
    ),
  )
}

// ---- people, the coach, invitations and the empty ranking ------------------------------------------
put(
  'avatar-default.svg',
  svg(64, '<circle cx="32" cy="32" r="32" fill="#e5e7eb"/>\n<circle cx="32" cy="25" r="11" fill="#9ca3af"/>\n<path d="M12 54c3-11 11-16 20-16s17 5 20 16a30 30 0 0 1-40 0z" fill="#9ca3af"/>'),
)
put(
  'coach.svg',
  svg(
    96,
    `<defs>${gradient('coach-bg', '#a78bfa', '#4d11f6')}</defs>\n` +
      '<circle cx="48" cy="48" r="46" fill="url(#coach-bg)"/>\n' +
      '<rect x="22" y="30" width="52" height="40" rx="16" fill="#ffffff"/>\n' +
      '<circle cx="38" cy="48" r="6" fill="#1e1b4b"/><circle cx="58" cy="48" r="6" fill="#1e1b4b"/>\n' +
      '<circle cx="40" cy="46" r="2" fill="#ffffff"/><circle cx="60" cy="46" r="2" fill="#ffffff"/>\n' +
      '<path d="M40 60q8 6 16 0" fill="none" stroke="#1e1b4b" stroke-width="3" stroke-linecap="round"/>\n' +
      '<path d="M48 30V18" stroke="#ffffff" stroke-width="3"/><circle cx="48" cy="16" r="5" fill="#fde047"/>',
  ),
)
put(
  'invite.svg',
  `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 200 96" width="200" height="96">\n` +
    `<defs>${gradient('inv-bg', '#ede9fe', '#c4b5fd')}</defs>\n` +
    '<rect x="0" y="0" width="200" height="96" rx="16" fill="url(#inv-bg)"/>\n' +
    '<circle cx="70" cy="40" r="16" fill="#7c3aed"/><path d="M44 84c4-16 14-24 26-24s22 8 26 24z" fill="#7c3aed"/>\n' +
    '<circle cx="130" cy="40" r="16" fill="#4d11f6"/><path d="M104 84c4-16 14-24 26-24s22 8 26 24z" fill="#4d11f6"/>\n' +
    '<path d="M100 22v20M90 32h20" stroke="#f472b6" stroke-width="6" stroke-linecap="round"/>\n' +
    `<g fill="#fbbf24">${star(26, 22, 6)}${star(174, 24, 5)}${star(166, 74, 4)}</g>\n</svg>`,
)
put(
  'trophy.svg',
  svg(
    96,
    `<defs>${gradient('trophy-g', '#fde68a', '#d97706')}</defs>\n` +
      '<path d="M28 14h40v18c0 14-9 24-20 24S28 46 28 32z" fill="url(#trophy-g)" stroke="#b45309" stroke-width="3"/>\n' +
      '<path d="M28 20H16c0 12 6 18 14 18M68 20h12c0 12-6 18-14 18" fill="none" stroke="#b45309" stroke-width="4"/>\n' +
      '<path d="M42 56h12v12H42z" fill="#d97706"/><rect x="30" y="68" width="36" height="12" rx="3" fill="#92400e"/>\n' +
      `<g fill="#ffffff">${star(48, 32, 8)}</g>`,
  ),
)

// ---- write -----------------------------------------------------------------------------------------
fs.rmSync(out, { recursive: true, force: true })
for (const [name, text] of files) {
  const file = path.join(out, name)
  fs.mkdirSync(path.dirname(file), { recursive: true })
  fs.writeFileSync(file, text)
}
console.log(`art-celebration: ${files.size} pictures in ${path.relative(process.cwd(), out) || out}`)
