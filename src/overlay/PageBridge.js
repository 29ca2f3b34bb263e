// The card page's message handlers, as the platform's web view would offer them:
// window.webkit.messageHandlers.kestro (no reply), .kestroPreview and
// .kestroConnect (replies as promises). They reach the app over the web channel.
// The host puts the channel library and this load's number in front of this text
// and runs the whole in a function of its own, main frame only.
"use strict";
var transport = (typeof qt !== "undefined" && qt.webChannelTransport) ? qt.webChannelTransport : null;
if (!transport)
    return;

var bridge = null;
var waiting = [];
var pending = {};
var nextCall = 1;
var documentTag = Math.random().toString(36).slice(2);

function whenConnected(job) {
    if (bridge)
        job();
    else
        waiting.push(job);
}

function encode(body) {
    try {
        var json = JSON.stringify(body);
        return json === undefined ? "null" : json;
    } catch (e) {
        return "null";
    }
}

function post(handler, body) {
    var json = encode(body);
    whenConnected(function () { bridge.post(handler, json, generation); });
}

function request(handler, body) {
    var json = encode(body);
    return new Promise(function (resolve, reject) {
        var id = documentTag + ":" + (nextCall++);
        pending[id] = { resolve: resolve, reject: reject };
        whenConnected(function () { bridge.request(handler, json, id, generation); });
    });
}

new QWebChannel(transport, function (channel) {
    bridge = channel.objects.kestroBridge;
    bridge.replied.connect(function (id, ok, value, error) {
        var call = pending[id];
        if (!call)
            return;
        delete pending[id];
        if (ok)
            call.resolve(value);
        else
            call.reject(new Error(error));
    });
    var jobs = waiting;
    waiting = [];
    jobs.forEach(function (job) { job(); });
});

var handlers = Object.freeze({
    kestro: Object.freeze({ postMessage: function (body) { post("kestro", body); } }),
    kestroPreview: Object.freeze({ postMessage: function (body) { return request("kestroPreview", body); } }),
    kestroConnect: Object.freeze({ postMessage: function (body) { return request("kestroConnect", body); } })
});
Object.defineProperty(window, "webkit", { value: Object.freeze({ messageHandlers: handlers }), configurable: false });
