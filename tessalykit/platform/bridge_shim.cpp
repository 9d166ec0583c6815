#include "tessalykit/platform/bridge_shim.h"

namespace tessalykit::platform {

// Holds the JavaScript source injected as the page's bridge. Each call serializes {method, args},
// posts it to the webkit message handler and parses the reply as JSON. Arguments that cannot be
// serialized, a missing handler, a post that throws or rejects, and a reply that cannot be parsed
// each resolve to an {ok: false, error} object. The Proxy answers any string property except
// "then" with a caller and refuses writes, definitions and deletions. window.api is defined
// without writable or configurable flags, so the page cannot replace it.
const char* const BRIDGE_SHIM_SCRIPT = R"JS((() => {
  'use strict';
  const channel = window.webkit && window.webkit.messageHandlers &&
      window.webkit.messageHandlers.tessaly;
  const post = channel ? channel.postMessage.bind(channel) : null;
  const failure = (error) => ({ok: false, error});

  function call(method, args) {
    let message;
    try {
      message = JSON.stringify({method, args});
    } catch (e) {
      return Promise.resolve(failure('参数无法转换为 JSON: ' + (e && e.message || e)));
    }
    if (!post) return Promise.resolve(failure('桥接不可用'));
    let pending;
    try {
      pending = Promise.resolve(post(message));
    } catch (e) {
      return Promise.resolve(failure('桥接调用失败: ' + (e && e.message || e)));
    }
    return pending.then((answer) => {
      try {
        return JSON.parse(answer);
      } catch (e) {
        return failure('桥接返回了无效的结果');
      }
    }, (e) => failure('桥接调用失败: ' + (e && e.message || e)));
  }

  const api = new Proxy(Object.create(null), {
    // "then" stays undefined so that `await api` does not mistake the bridge
    // for a promise.
    get: (target, name) =>
        typeof name === 'string' && name !== 'then' ? (...args) => call(name, args) : undefined,
    set: () => false,
    defineProperty: () => false,
    deleteProperty: () => false,
  });
  Object.defineProperty(window, 'api', {value: api, enumerable: true});
})();)JS";

}  // namespace tessalykit::platform
