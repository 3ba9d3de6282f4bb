// The page the loopback listener answers the browser with after the redirect. It is answered
// from the loopback address, so the program's mark travels inside it.
import mark from '@/assets/dashboard/logo.svg?raw'

export const loginSuccessHtml = `<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Login Successful</title>
<style>body{margin:0;min-height:100vh;background:#f3f4f6;font-family:sans-serif;display:flex;align-items:center;justify-content:center}
.logo{position:fixed;top:24px;left:24px;display:flex;align-items:center;gap:8px;font-weight:700;color:#4D11F6}.logo svg{width:32px;height:32px}</style></head>
<body><div class="logo">${mark}<span>Velmora</span></div>
<svg width="160" height="160" viewBox="0 0 100 100" aria-hidden="true"><circle cx="50" cy="50" r="44" fill="#4D11F6" opacity=".12"/>
<path d="M30 52l13 13 27-29" fill="none" stroke="#4D11F6" stroke-width="8" stroke-linecap="round" stroke-linejoin="round"/></svg>
</body></html>`
