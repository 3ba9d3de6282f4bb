// Calls one command and shows one event: proves the bridge without the front-end.
const bridge = window.__velmora;
document.getElementById('label').textContent = bridge ? bridge.label : 'no bridge';
if (bridge) {
  bridge.listen('shell-ping', (payload) => {
    document.getElementById('event').textContent = JSON.stringify(payload);
  });
  document.getElementById('ping').addEventListener('click', () => {
    bridge.invoke('plugin:event|emit', { event: 'shell-ping', payload: { at: Date.now() } });
  });
}
