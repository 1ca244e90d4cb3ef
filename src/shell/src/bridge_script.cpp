/*
 * Builds the script that connects an app page to the native side. In the page, invoke posts a
 * command and its arguments as JSON text to the korvanta message handler, and the JSON reply
 * settles the promise. Events come back through deliver, which parses the payload and calls the
 * handlers that listen stored once their registration had succeeded. The script stops early on a
 * page of another protocol, without the message handler, or where it has already run. The C++ part
 * fills in the window's label and an optional emulator address.
 */
#include "bridge_script.hpp"

#include "korvanta/util/json.hpp"

namespace korvanta::shell {
namespace {

// `__LABEL__` is replaced with the label as a JSON string literal.
constexpr std::string_view kScript = R"JS((function () {
  "use strict";
  if (window.__SHELL_INTERNALS__ || location.protocol !== "korvanta:") return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.korvanta;
  if (!channel) return;
  var post = channel.postMessage.bind(channel);
  var LABEL = __LABEL__;

  // Resolves with the command's value; rejects with its error text.
  function invoke(cmd, args) {
    var message;
    try {
      message = JSON.stringify({ cmd: String(cmd), args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject(String(e && e.message !== undefined ? e.message : e));
    }
    return post(message).then(
      function (text) {
        var reply = JSON.parse(text);
        if (reply.ok) return reply.value;
        throw reply.error;
      },
      function (error) {
        throw error && error.message !== undefined ? String(error.message) : String(error);
      }
    );
  }

  var listeners = new Map();
  var nextId = 1;
  function deliver(event, payloadText) {
    var forEvent = listeners.get(event);
    if (!forEvent) return;
    var payload;
    try {
      payload = JSON.parse(payloadText);
    } catch (e) {
      return;
    }
    forEvent.forEach(function (handler, id) {
      try {
        handler({ event: event, id: id, payload: payload });
      } catch (e) {
        setTimeout(function () { throw e; });
      }
    });
  }
  function listen(event, handler) {
    var id = nextId++;
    event = String(event);
    return invoke("plugin:event|listen", { event: event, handler: id }).then(function () {
      if (!listeners.has(event)) listeners.set(event, new Map());
      listeners.get(event).set(id, handler);
      return function unlisten() {
        var forEvent = listeners.get(event);
        if (forEvent) forEvent.delete(id);
        return invoke("plugin:event|unlisten", { event: event, eventId: id });
      };
    });
  }
  function call(cmd) {
    return function (args) { return invoke(cmd, args); };
  }

  var metadata = Object.freeze({
    currentWindow: Object.freeze({ label: LABEL }),
    currentWebview: Object.freeze({ windowLabel: LABEL, label: LABEL })
  });
  var internals = { metadata: metadata, invoke: invoke, deliver: deliver };
  var EMULATOR = __EMULATOR__;
  if (EMULATOR !== null) internals.identityEmulatorUrl = EMULATOR;
  Object.defineProperty(window, "__SHELL_INTERNALS__", { value: Object.freeze(internals) });
  Object.defineProperty(window, "__SHELL__", {
    value: Object.freeze({
      core: Object.freeze({ invoke: invoke }),
      event: Object.freeze({
        listen: listen,
        emit: function (event, payload) { return invoke("plugin:event|emit", { event: event, payload: payload }); },
        emitTo: function (target, event, payload) {
          return invoke("plugin:event|emit_to", { target: target, event: event, payload: payload });
        }
      }),
      window: Object.freeze({
        label: LABEL,
        startDragging: call("plugin:window|start_dragging"),
        toggleMaximize: call("plugin:window|internal_toggle_maximize")
      }),
      app: Object.freeze({
        getName: call("plugin:app|name"),
        getVersion: call("plugin:app|version"),
        getIdentifier: call("plugin:app|identifier")
      }),
      opener: Object.freeze({
        openUrl: function (url) { return invoke("plugin:opener|open_url", { url: url }); }
      }),
      autostart: Object.freeze({
        enable: call("plugin:autostart|enable"),
        disable: call("plugin:autostart|disable"),
        isEnabled: call("plugin:autostart|is_enabled")
      }),
      updater: Object.freeze({ check: call("plugin:updater|check") })
    })
  });

  // A left press on an element marked data-drag-region (the element itself,
  // not its children) drags the frameless window; a double press toggles
  // maximising. Refusals (windows other than main) change nothing.
  document.addEventListener("mousedown", function (e) {
    if (e.button !== 0) return;
    var target = e.target;
    if (!(target instanceof Element) || !target.hasAttribute("data-drag-region")) return;
    e.preventDefault();
    var cmd = e.detail === 2 ? "plugin:window|internal_toggle_maximize" : "plugin:window|start_dragging";
    invoke(cmd, {}).catch(function () {});
  });
})();
)JS";

}  // namespace

// Passes an empty address, so EMULATOR is null in the script and the page sees no
// identityEmulatorUrl.
std::string bridge_script(std::string_view window_label) { return bridge_script(window_label, {}); }

// Fills a fresh copy of the script for one window. Each placeholder must stay in kScript exactly
// once: only the first match is replaced, and a missing one makes replace throw std::out_of_range.
std::string bridge_script(std::string_view window_label, std::string_view identity_emulator_url) {
  std::string script(kScript);
  // Dumping as JSON adds the quotes and escapes, so a quote or backslash in the label cannot end
  // the script's string early. The label main gives var LABEL = "main";
  const std::string literal = json::dump(json::Value(std::string(window_label)));
  const auto at = script.find("__LABEL__");
  // 9 is the length of __LABEL__. If the placeholder is renamed, this number must change with it,
  // or leftover characters would break the script's syntax.
  script.replace(at, 9, literal);
  // The script tests EMULATOR against null, so an empty address has to become the bare word null.
  // Dumped as an empty string it would pass that test and set identityEmulatorUrl to "".
  const std::string emulator =
      identity_emulator_url.empty() ? "null" : json::dump(json::Value(std::string(identity_emulator_url)));
  // 12 is the length of __EMULATOR__. The search runs anew on the changed script, because putting
  // in the label has shifted the text after it: main with its quotes takes 6 characters in place
  // of 9, moving the rest back by 3.
  script.replace(script.find("__EMULATOR__"), 12, emulator);
  return script;
}

}  // namespace korvanta::shell
