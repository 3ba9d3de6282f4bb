#!/usr/bin/env node
// Draws the focus session's pictures from templates: the AI facilitator, the lungs in the three
// looks of the breathing exercise (and a resting one), the presence demonstration and the OKR
// service's mark. Run: node scripts/art-focus.mjs  (writes src/assets/focus/*.svg)
import fs from 'node:fs'
import path from 'node:path'
import { fileURLToPath } from 'node:url'

const out = path.join(path.dirname(fileURLToPath(import.meta.url)), '../src/assets/focus')
fs.mkdirSync(out, { recursive: true })
const write = (name, body, w, h) =>
  fs.writeFileSync(path.join(out, `${name}.svg`), `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 ${w} ${h}" width="${w}" height="${h}">${body}</svg>\n`)

// The facilitator: a round face with a calm smile on the brand's violet gradient.
write('facilitator', `
<defs><linearGradient id="g" x1="0" y1="0" x2="1" y2="1"><stop offset="0" stop-color="#7849FF"/><stop offset="1" stop-color="#4D11F6"/></linearGradient></defs>
<circle cx="48" cy="48" r="46" fill="url(#g)"/>
<circle cx="48" cy="44" r="24" fill="#F5F3FF"/>
<circle cx="39" cy="41" r="3" fill="#312E81"/><circle cx="57" cy="41" r="3" fill="#312E81"/>
<path d="M38 52 Q48 60 58 52" stroke="#312E81" stroke-width="3" fill="none" stroke-linecap="round"/>
<path d="M22 86 Q48 62 74 86" fill="#F5F3FF"/>`, 96, 96)

// Lungs: two lobes around the windpipe; the looks differ in size, colour and the arrows.
const lungs = (scale, fill, extra) => `
<g transform="translate(80 84) scale(${scale}) translate(-80 -84)">
<path d="M80 20 V70" stroke="#6D28D9" stroke-width="8" stroke-linecap="round"/>
<path d="M74 66 C58 58 30 70 26 104 C22 134 40 148 58 142 C72 138 74 120 74 100 Z" fill="${fill}"/>
<path d="M86 66 C102 58 130 70 134 104 C138 134 120 148 102 142 C88 138 86 120 86 100 Z" fill="${fill}"/>
</g>${extra}`
const arrow = (y, up) => `<path d="M150 ${y} l0 ${up ? -22 : 22} m-7 ${up ? 8 : -8} l7 ${up ? -8 : 8} l7 ${up ? 8 : -8}" stroke="#4D11F6" stroke-width="3" fill="none" stroke-linecap="round"/>`
write('lungs-inhale', lungs(1.08, '#A78BFA', arrow(70, false)), 170, 170)
write('lungs-hold', lungs(1.08, '#8B5CF6', `<rect x="144" y="52" width="5" height="22" rx="2" fill="#4D11F6"/><rect x="153" y="52" width="5" height="22" rx="2" fill="#4D11F6"/>`), 170, 170)
write('lungs-exhale', lungs(0.9, '#C4B5FD', arrow(74, true)), 170, 170)
write('lungs-neutral', lungs(1, '#DDD6FE', ''), 170, 170)

// The presence demonstration: a small timeline of green, red and yellow stretches under a face.
const strip = [['#16a34a', 70], ['#f59e0b', 16], ['#dc2626', 30], ['#f59e0b', 12], ['#16a34a', 92]]
let x = 10
const bars = strip.map(([c, w]) => { const r = `<rect x="${x}" y="92" width="${w}" height="14" fill="${c}"/>`; x += w; return r }).join('')
write('presence-demo', `
<rect width="240" height="120" rx="12" fill="#F5F3FF"/>
<rect x="84" y="10" width="72" height="60" rx="8" fill="#fff" stroke="#4D11F6" stroke-width="2"/>
<circle cx="120" cy="36" r="14" fill="#C4B5FD"/><path d="M100 66 Q120 46 140 66" fill="#C4B5FD"/>
<rect x="104" y="20" width="32" height="32" fill="none" stroke="#00FF00" stroke-width="2"/>
${bars}`, 240, 120)

// The OKR service's mark: three rising bars in a rounded square.
write('plavex', `
<rect width="24" height="24" rx="6" fill="#0EA5E9"/>
<rect x="5" y="13" width="3.5" height="6" rx="1" fill="#fff"/><rect x="10.25" y="9" width="3.5" height="10" rx="1" fill="#fff"/><rect x="15.5" y="5" width="3.5" height="14" rx="1" fill="#fff"/>`, 24, 24)
