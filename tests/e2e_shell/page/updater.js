// Without the front-end there is nothing to update: show the main window and leave.
const bridge = window.__velmora;
if (bridge && !window.__velmoraStayOpen) {
  bridge
    .invoke('plugin:window|show', { label: 'main' })
    .then(() => bridge.invoke('plugin:window|close', { label: 'updater' }));
}
