// The page half of the bridge, injected by the shell at document start into every page of every
// window. The label and the service settings below are filled in by the shell per web view.
(function () {
  'use strict';
  if (window.__velmora) return;
  var post = window.webkit.messageHandlers.velmora;
  var handlers = new Map();
  var nextId = 1;
  var MAX_REQUEST_BYTES = __VELMORA_MAX_REQUEST_BYTES__;

  function request(cmd, args) {
    var message;
    try {
      message = JSON.stringify({ cmd: String(cmd), args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject('Command ' + cmd + ' has arguments that are not JSON: ' + e);
    }
    // The shell refuses it too, but only after it has crossed over whole. Its length in UTF-16
    // units never exceeds its length in the bytes the shell counts.
    if (message.length > MAX_REQUEST_BYTES)
      return Promise.reject('invalid request: larger than ' + MAX_REQUEST_BYTES / 1048576 + ' MiB');
    return post.postMessage(message).then(function (text) {
      // No answer at all: the program is ending or starting again (`plugin:process|exit`,
      // `plugin:process|restart`) or the window is going. The request stays pending, as the page
      // expects of those commands.
      if (text === undefined) return new Promise(function () {});
      var reply = JSON.parse(text);
      if (reply.ok) return reply.payload;
      throw reply.error;
    });
  }

  function deliver(event, payload) {
    handlers.forEach(function (h) {
      if (h.event !== event) return;
      try {
        h.handler(payload);
      } catch (e) {
        console.error('[velmora] listener of ' + event + ' failed:', e);
      }
    });
  }

  var bridge = {
    label: __VELMORA_LABEL__,
    platform: 'linux',
    services: __VELMORA_SERVICES__,
    invoke: function (cmd, args) {
      return request(cmd, args);
    },
    listen: function (event, handler) {
      var id = nextId++;
      handlers.set(id, { event: String(event), handler: handler });
      return id;
    },
    unlisten: function (id) {
      handlers.delete(id);
    },
    emit: function (event, payload) {
      return request('plugin:event|emit', {
        event: String(event),
        payload: payload === undefined ? null : payload,
      }).then(function () {});
    },
    emitTo: function (label, event, payload) {
      return request('plugin:event|emit_to', {
        target: String(label),
        event: String(event),
        payload: payload === undefined ? null : payload,
      }).then(function () {});
    },
  };
  Object.freeze(bridge);
  Object.defineProperty(window, '__velmora', { value: bridge, writable: false, configurable: false });
  // The shell's way in: events and forwarded log records.
  Object.defineProperty(window, '__velmora_deliver', { value: deliver, writable: false, configurable: false });
})();
