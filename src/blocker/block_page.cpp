#include "blocker/block_page.h"

namespace velmora {

// Kept as one literal so that both servers send the very same bytes and take the length from it.
// Its only external resources are the web fonts; without them the system's fonts stand in.
extern constinit const std::string_view BLOCK_PAGE_HTML = R"velmora_page(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Site blocked — Velmora</title>
<link rel="preconnect" href="https://fonts.googleapis.com">
<link rel="preconnect" href="https://fonts.gstatic.com" crossorigin>
<link rel="stylesheet" href="https://fonts.googleapis.com/css2?family=DM+Mono:wght@400;500&family=DM+Sans:ital,opsz,wght@0,9..40,300;0,9..40,400;0,9..40,500;0,9..40,600;1,9..40,300&family=DM+Serif+Display:ital@0;1&display=swap">
<style>
  :root {
    --bg: #0c0f14;
    --surface: #13181f;
    --surface2: #1a2130;
    --border: rgba(255,255,255,0.07);
    --border2: rgba(255,255,255,0.12);
    --text: #e8edf5;
    --muted: #6a7a91;
    --accent: #4f8ef7;
    --accent-glow: rgba(79,142,247,0.18);
    --red: #f05252;
    --amber: #f59e0b;
    --green: #34d399;
    --ease: cubic-bezier(0.16, 1, 0.3, 1);
  }

  *, *::before, *::after {
    box-sizing: border-box;
    margin: 0;
    padding: 0;
  }

  html, body {
    min-height: 100%;
  }

  body {
    background: var(--bg);
    color: var(--text);
    font-family: 'DM Sans', system-ui, -apple-system, 'Segoe UI', sans-serif;
    font-size: 15px;
    line-height: 1.65;
    -webkit-font-smoothing: antialiased;
    -moz-osx-font-smoothing: grayscale;
    overflow-x: hidden;
  }

  /* Fine grain over the whole window. */
  body::before {
    content: '';
    position: fixed;
    inset: 0;
    z-index: 0;
    pointer-events: none;
    opacity: 0.03;
    background-image: url("data:image/svg+xml,%3Csvg xmlns='http://www.w3.org/2000/svg' width='200' height='200'%3E%3Cfilter id='n'%3E%3CfeTurbulence type='fractalNoise' baseFrequency='0.85' numOctaves='4' stitchTiles='stitch'/%3E%3C/filter%3E%3Crect width='100%25' height='100%25' filter='url(%23n)'/%3E%3C/svg%3E");
  }

  /* Soft blue glow just above the middle. */
  body::after {
    content: '';
    position: fixed;
    top: 42%;
    left: 50%;
    width: 600px;
    height: 600px;
    transform: translate(-50%, -50%);
    z-index: 0;
    pointer-events: none;
    border-radius: 50%;
    background: radial-gradient(circle, rgba(79,142,247,0.06) 0%, transparent 70%);
  }

  .page {
    position: relative;
    z-index: 1;
    min-height: 100vh;
    display: flex;
    flex-direction: column;
    align-items: center;
    justify-content: center;
    gap: 28px;
    padding: 32px 20px;
  }

  .app-badge {
    display: inline-flex;
    align-items: center;
    gap: 8px;
    padding: 6px 14px 6px 12px;
    background: var(--surface);
    border: 1px solid var(--border2);
    border-radius: 999px;
    font-family: 'DM Mono', ui-monospace, 'SFMono-Regular', Menlo, monospace;
    font-size: 12px;
    letter-spacing: 0.02em;
    color: var(--muted);
    animation: slideDown 0.5s var(--ease) both;
  }

  .app-badge-dot {
    width: 7px;
    height: 7px;
    border-radius: 50%;
    background: var(--amber);
    box-shadow: 0 0 6px var(--amber);
    animation: pulse 2s ease-in-out infinite;
  }

  .icon-wrap {
    width: 80px;
    height: 80px;
    display: flex;
    align-items: center;
    justify-content: center;
    background: var(--surface);
    border: 1px solid var(--border2);
    border-radius: 20px;
    box-shadow: 0 0 0 8px rgba(255,255,255,0.02);
    animation: slideDown 0.55s var(--ease) 0.05s both;
  }

  .icon-wrap svg {
    width: 36px;
    height: 36px;
  }

  .card {
    width: 100%;
    max-width: 560px;
    background: var(--surface);
    border: 1px solid var(--border2);
    border-radius: 20px;
    overflow: hidden;
    box-shadow: 0 24px 64px rgba(0,0,0,0.45), 0 2px 8px rgba(0,0,0,0.3);
    animation: slideUp 0.6s var(--ease) 0.1s both;
  }

  .card-alert-bar {
    height: 3px;
    background: linear-gradient(90deg, var(--red), var(--amber), var(--accent));
    background-size: 200% 100%;
    animation: drift 4s ease-in-out infinite;
  }

  .card-body {
    padding: 32px 36px 36px;
  }

  .blocked-label {
    display: inline-flex;
    align-items: center;
    gap: 8px;
    margin-bottom: 14px;
    font-family: 'DM Mono', ui-monospace, 'SFMono-Regular', Menlo, monospace;
    font-size: 11px;
    font-weight: 500;
    letter-spacing: 0.08em;
    text-transform: uppercase;
    color: var(--red);
  }

  .blocked-label-dot {
    width: 6px;
    height: 6px;
    border-radius: 50%;
    background: var(--red);
  }

  h1 {
    font-family: 'DM Serif Display', Georgia, 'Times New Roman', serif;
    font-size: 26px;
    font-weight: 400;
    line-height: 1.25;
    color: var(--text);
    margin-bottom: 12px;
  }

  h1 em {
    font-style: italic;
    color: var(--muted);
  }

  .lead {
    font-size: 14.5px;
    font-weight: 300;
    color: var(--muted);
  }

  .divider {
    height: 1px;
    background: var(--border);
    margin: 24px 0;
  }

  .info-row {
    display: flex;
    align-items: flex-start;
    gap: 12px;
  }

  .info-row + .info-row {
    margin-top: 12px;
  }

  .info-icon {
    flex: none;
    width: 28px;
    height: 28px;
    display: flex;
    align-items: center;
    justify-content: center;
    background: var(--surface2);
    border: 1px solid var(--border);
    border-radius: 8px;
    color: var(--muted);
  }

  .info-icon svg {
    width: 14px;
    height: 14px;
  }

  .info-text {
    font-size: 13.5px;
    color: var(--muted);
    padding-top: 3px;
  }

  .info-text strong {
    color: var(--text);
    font-weight: 500;
  }

  .tags {
    display: flex;
    flex-wrap: wrap;
    gap: 8px;
    margin-top: 24px;
  }

  .tag {
    display: inline-flex;
    align-items: center;
    gap: 7px;
    padding: 4px 10px;
    background: var(--surface2);
    border: 1px solid var(--border);
    border-radius: 6px;
    font-family: 'DM Mono', ui-monospace, 'SFMono-Regular', Menlo, monospace;
    font-size: 11px;
    letter-spacing: 0.02em;
    color: var(--muted);
  }

  .tag-dot {
    width: 6px;
    height: 6px;
    border-radius: 50%;
  }

  .tag-dot.amber {
    background: var(--amber);
    box-shadow: 0 0 4px var(--amber);
  }

  .tag-dot.red {
    background: var(--red);
    box-shadow: 0 0 4px var(--red);
  }

  .tag-dot.green {
    background: var(--green);
    box-shadow: 0 0 4px var(--green);
  }

  .actions {
    display: grid;
    grid-template-columns: 1fr 1fr;
    gap: 10px;
    margin-top: 28px;
  }

  .btn {
    display: inline-flex;
    align-items: center;
    justify-content: center;
    gap: 8px;
    padding: 11px 16px;
    border-radius: 10px;
    font-family: inherit;
    font-size: 13.5px;
    font-weight: 500;
    cursor: pointer;
    transition: background 0.15s, box-shadow 0.15s, transform 0.15s, border-color 0.15s;
  }

  .btn svg {
    width: 15px;
    height: 15px;
    opacity: 0.8;
  }

  .btn:active {
    transform: scale(0.97);
  }

  .btn.primary {
    background: var(--accent);
    color: #fff;
    border: none;
    box-shadow: 0 4px 18px var(--accent-glow);
  }

  .btn.primary:hover {
    background: #6aa0f9;
  }

  .btn.ghost {
    background: var(--surface2);
    color: var(--text);
    border: 1px solid var(--border2);
  }

  .btn.ghost:hover {
    border-color: rgba(255,255,255,0.2);
  }

  .footer-note {
    display: flex;
    align-items: flex-start;
    gap: 10px;
    margin-top: 24px;
    padding: 12px 14px;
    background: rgba(79,142,247,0.05);
    border: 1px solid rgba(79,142,247,0.12);
    border-radius: 10px;
    font-size: 12.5px;
    color: var(--muted);
  }

  .footer-note svg {
    flex: none;
    width: 15px;
    height: 15px;
    margin-top: 2px;
    color: var(--accent);
  }

  .footer-note strong {
    color: var(--text);
    font-weight: 500;
  }

  .privacy {
    display: flex;
    align-items: center;
    gap: 7px;
    font-size: 12px;
    color: var(--muted);
    opacity: 0.6;
    animation: slideUp 0.6s var(--ease) 0.2s both;
  }

  .privacy svg {
    width: 13px;
    height: 13px;
    opacity: 0.5;
  }

  .toast {
    position: fixed;
    left: 50%;
    bottom: 24px;
    z-index: 10;
    display: flex;
    align-items: center;
    gap: 10px;
    max-width: calc(100% - 40px);
    padding: 10px 16px 10px 12px;
    background: var(--surface2);
    border: 1px solid var(--border2);
    border-radius: 12px;
    box-shadow: 0 12px 32px rgba(0,0,0,0.4);
    font-size: 13px;
    color: var(--text);
    white-space: nowrap;
    opacity: 0;
    pointer-events: none;
    transform: translate(-50%, 80px);
    transition: opacity 0.35s var(--ease), transform 0.35s var(--ease);
  }

  .toast.show {
    opacity: 1;
    transform: translate(-50%, 0);
  }

  .toast-icon {
    flex: none;
    width: 20px;
    height: 20px;
    display: flex;
    align-items: center;
    justify-content: center;
    border-radius: 50%;
  }

  .toast-icon svg {
    width: 12px;
    height: 12px;
  }

  @keyframes slideDown {
    from { opacity: 0; transform: translateY(-10px); }
    to { opacity: 1; transform: translateY(0); }
  }

  @keyframes slideUp {
    from { opacity: 0; transform: translateY(12px); }
    to { opacity: 1; transform: translateY(0); }
  }

  @keyframes pulse {
    0%, 100% { opacity: 1; }
    50% { opacity: 0.4; }
  }

  @keyframes drift {
    0%, 100% { background-position: 0% 50%; }
    50% { background-position: 100% 50%; }
  }

  @media (max-width: 520px) {
    .card-body {
      padding: 24px 22px 28px;
    }

    .actions {
      grid-template-columns: 1fr;
    }

    h1 {
      font-size: 22px;
    }
  }
</style>
</head>
<body>
<main class="page">
  <div class="app-badge">
    <span class="app-badge-dot"></span>
    Velmora · Session active
  </div>

  <div class="icon-wrap" aria-hidden="true">
    <svg viewBox="0 0 36 36" fill="none" stroke="#4f8ef7" stroke-width="1.5" stroke-linecap="round" stroke-linejoin="round">
      <path d="M11.5 16V11.5a6.5 6.5 0 0 1 13 0V16"/>
      <rect x="7.5" y="16" width="21" height="14.5" rx="3.5"/>
      <circle cx="18" cy="22" r="1.6" fill="#4f8ef7" stroke="none"/>
      <path d="M18 23.6v2.6"/>
    </svg>
  </div>

  <section class="card" role="alert" aria-live="polite">
    <div class="card-alert-bar"></div>
    <div class="card-body">
      <div class="blocked-label">
        <span class="blocked-label-dot"></span>
        Access blocked
      </div>

      <h1>This site is off-limits<br><em>while you focus.</em></h1>

      <p class="lead">Velmora has temporarily restricted this page to keep you in the zone. The block lifts automatically when your session ends.</p>

      <div class="divider"></div>

      <div class="info-row">
        <div class="info-icon">
          <svg viewBox="0 0 14 14" fill="none" stroke="currentColor" stroke-width="1.25" stroke-linecap="round">
            <circle cx="7" cy="7" r="5.75"/>
            <path d="M7 6.25v3.5"/>
            <circle cx="7" cy="4.25" r="0.6" fill="currentColor" stroke="none"/>
          </svg>
        </div>
        <p class="info-text">This site is on your <strong>Distracting Sites</strong> list. It was blocked at the start of your session to protect your focus time.</p>
      </div>

      <div class="info-row">
        <div class="info-icon">
          <svg viewBox="0 0 14 14" fill="none" stroke="currentColor" stroke-width="1.25" stroke-linecap="round" stroke-linejoin="round">
            <circle cx="7" cy="7" r="5.75"/>
            <path d="M7 4v3l2 1.5"/>
          </svg>
        </div>
        <p class="info-text">The block is <strong>temporary</strong> — access returns automatically when the session timer completes.</p>
      </div>

      <div class="info-row">
        <div class="info-icon">
          <svg viewBox="0 0 14 14" fill="none" stroke="currentColor" stroke-width="1.25" stroke-linecap="round" stroke-linejoin="round">
            <path d="M2.5 7h9"/>
            <path d="M8 3.5L11.5 7 8 10.5"/>
          </svg>
        </div>
        <p class="info-text">To unblock immediately, <strong>exit Velmora</strong> or remove this site from your block list in settings.</p>
      </div>

      <div class="tags">
        <span class="tag"><span class="tag-dot amber"></span>Session active</span>
        <span class="tag"><span class="tag-dot red"></span>Blocked by rule</span>
        <span class="tag"><span class="tag-dot green"></span>Local — no data sent</span>
      </div>

      <div class="actions" role="group" aria-label="Actions">
        <button type="button" class="btn primary" onclick="handleWait()">
          <svg viewBox="0 0 16 16" fill="none" stroke="currentColor" stroke-width="1.5" stroke-linecap="round" stroke-linejoin="round">
            <circle cx="8" cy="8" r="6.25"/>
            <path d="M8 4.75V8l2.25 1.5"/>
          </svg>
          Wait for session
        </button>
        <button type="button" class="btn ghost" onclick="handleExit()">
          <svg viewBox="0 0 16 16" fill="none" stroke="currentColor" stroke-width="1.5" stroke-linecap="round" stroke-linejoin="round">
            <path d="M6.5 2.5H3.75a1.25 1.25 0 0 0-1.25 1.25v8.5a1.25 1.25 0 0 0 1.25 1.25H6.5"/>
            <path d="M10.5 11l3-3-3-3"/>
            <path d="M13.5 8H6"/>
          </svg>
          Exit &amp; restore
        </button>
      </div>

      <div class="footer-note">
        <svg viewBox="0 0 16 16" fill="none" stroke="currentColor" stroke-width="1.5" stroke-linecap="round">
          <circle cx="8" cy="8" r="6.25"/>
          <path d="M8 4.75v3.75"/>
          <circle cx="8" cy="11" r="0.7" fill="currentColor" stroke="none"/>
        </svg>
        <span><strong>Privacy:</strong> Velmora doesn't send your browsing data anywhere. All blocking rules run locally on your device.</span>
      </div>
    </div>
  </section>

  <div class="privacy">
    <svg viewBox="0 0 14 14" fill="none" stroke="currentColor" stroke-width="1.25" stroke-linecap="round" stroke-linejoin="round">
      <path d="M7 1.25l4.75 1.75v3.5c0 3-2.1 5.25-4.75 6.25C4.35 11.75 2.25 9.5 2.25 6.5V3z"/>
    </svg>
    Blocking rules applied locally · No data shared with third parties
  </div>
</main>

<div class="toast" id="toast" role="status" aria-live="polite">
  <div class="toast-icon" id="toast-icon"></div>
  <span id="toast-msg"></span>
</div>

<script>
  function showToast(message, type) {
    var toast = document.getElementById('toast');
    var icon = document.getElementById('toast-icon');
    var color = type === 'info' ? '#4f8ef7' : '#f59e0b';
    icon.style.background = type === 'info' ? 'rgba(79,142,247,0.15)' : 'rgba(245,158,11,0.15)';
    icon.innerHTML =
      '<svg viewBox="0 0 12 12" fill="none" stroke="' + color + '" stroke-width="1.5" stroke-linecap="round">' +
      '<circle cx="6" cy="6" r="4.75"/><path d="M6 3.75v2.5"/>' +
      '<circle cx="6" cy="8.25" r="0.6" fill="' + color + '" stroke="none"/></svg>';
    document.getElementById('toast-msg').textContent = message;
    toast.classList.add('show');
    setTimeout(function () {
      toast.classList.remove('show');
    }, 3500);
  }

  function handleWait() {
    showToast('Access will restore automatically when your session ends.', 'info');
  }

  function handleExit() {
    showToast('Quit the Velmora app to restore access immediately.', 'warning');
  }
</script>
</body>
</html>
)velmora_page";

}  // namespace velmora
