// The starter card page. It shows what is said as cards, saves the meeting's
// running record for the app, and reports its panel so the app can frost the
// camera picture behind it. It reaches nothing outside the app.
(function () {
  "use strict";

  var config = window.__KESTRO_CONFIG__ || {};
  var handlers = (window.webkit && window.webkit.messageHandlers) || {};
  var pageWidth = 1280, pageHeight = 720, panelWidth = 400, margin = 32, radius = 18;
  var maxShown = 4, maxCardText = 240, maxKept = 50;

  function post(message) {
    if (handlers.kestro)
      handlers.kestro.postMessage(message);
  }

  // --- The meeting's running record ---------------------------------------------
  var saved = config.meeting && typeof config.meeting === "object" ? config.meeting : {};
  var state = JSON.parse(JSON.stringify(saved));
  if (!state.context || typeof state.context !== "object")
    state.context = {};
  if (!Array.isArray(state.context.entries))
    state.context.entries = [];
  if (typeof state.context.startedAt !== "number")
    state.context.startedAt = Date.now();
  var saving = typeof config.meetingId === "string" && !config.practice;

  function currentState() {
    state.stage = { cards: cards.filter(function (c) { return c.status === "done"; }).map(publicCard) };
    return state;
  }

  function save() {
    if (saving)
      post({ type: "meeting", meetingId: config.meetingId, state: currentState() });
  }

  // --- Cards ------------------------------------------------------------------------
  var cards = [];          // oldest first
  var live = {};           // speaker -> { id, final, tail }
  var nextCard = 1;
  var focusId = null;
  var place = { cx: null, cy: null, scale: 1 };

  function publicCard(card) {
    return { id: card.id, title: card.title, status: card.status, updated: card.updated };
  }

  function clip(text) {
    if (text.length <= maxCardText)
      return text;
    // Cut between characters: the second half of a pair (an emoji) goes with its first.
    var from = text.length - maxCardText + 1;
    var unit = text.charCodeAt(from);
    if (unit >= 0xdc00 && unit <= 0xdfff)
      from++;
    return "…" + text.slice(from);
  }

  function liveCard(speaker) {
    var current = live[speaker];
    if (!current) {
      current = live[speaker] = { id: "t" + (nextCard++), final: "", tail: "" };
      cards.push({ id: current.id, speaker: speaker, title: "", status: "running", updated: Date.now() });
    }
    return current;
  }

  function cardById(id) {
    for (var i = 0; i < cards.length; i++)
      if (cards[i].id === id)
        return cards[i];
    return null;
  }

  // An utterance is over: its card is done and its line joins the record. The
  // card only shows what was said; it is nothing the assistant did, so the
  // record gets no card entry for it (those are listed as the assistant's work).
  // quietly: the caller hands the state over itself.
  function finish(speaker, quietly) {
    var current = live[speaker];
    if (!current)
      return;
    delete live[speaker];
    var card = cardById(current.id);
    var text = (current.final + current.tail).trim();
    if (!card)
      return;
    if (!text) {
      cards.splice(cards.indexOf(card), 1);
      return;
    }
    card.title = clip(text);
    card.status = "done";
    card.updated = Date.now();
    state.context.entries.push({ type: "line", ts: card.updated, text: text, speaker: speaker });
    // The record keeps every line; the stage only the latest cards.
    while (cards.length > maxKept)
      cards.shift();
    if (!quietly)
      save();
  }

  function hear(message, speaker) {
    var data;
    try { data = JSON.parse(message); } catch (e) { return; }
    if (!data || typeof data !== "object" || typeof data.error_code === "number" || !Array.isArray(data.tokens))
      return;
    var current = liveCard(speaker);
    var tail = "", ended = false;
    data.tokens.forEach(function (token) {
      if (!token || typeof token.text !== "string")
        return;
      if (token.text === "<end>") {
        current.tail = tail;
        ended = true;
        finish(speaker);
        current = liveCard(speaker);
        tail = "";
        return;
      }
      if (token.text.charAt(0) === "<" && token.text.charAt(token.text.length - 1) === ">")
        return;
      if (token.is_final === true)
        current.final += token.text;
      else
        tail += token.text;
    });
    current.tail = tail;
    var card = cardById(current.id);
    if (card) {
      card.title = clip((current.final + current.tail).trim());
      card.updated = Date.now();
    }
    if (data.finished === true)
      finish(speaker);
    render();
    if (ended)
      report();
  }

  // --- Drawing and the stage -------------------------------------------------------------
  var panel = document.getElementById("panel");
  var list = document.getElementById("cards");
  var dot = document.getElementById("dot");
  var lastStage = "";

  function shown() {
    return cards.filter(function (c) { return c.title; }).slice(-maxShown);
  }

  // The list items by card id, kept from one drawing to the next: a new word
  // changes one text, and the engine restyles, lays out and repaints only
  // what changed, where a list built afresh would be all new to it each time.
  var items = {};
  var panelStyle = { transform: "", left: "", top: "" };

  function itemFor(card) {
    var item = items[card.id];
    if (!item) {
      var li = document.createElement("li");
      var who = document.createElement("span");
      who.className = "who";
      who.textContent = card.speaker === "them" ? "They said" : "You said";
      li.appendChild(who);
      var text = document.createTextNode("");
      li.appendChild(text);
      item = items[card.id] = { li: li, text: text };
    }
    return item;
  }

  function setPanelStyle(name, value) {
    if (panelStyle[name] === value)
      return;
    panelStyle[name] = value;
    panel.style[name] = value;
  }

  function render() {
    var visible = shown();
    var kept = {};
    visible.forEach(function (card) { kept[card.id] = true; });
    Object.keys(items).forEach(function (id) {
      if (kept[id])
        return;
      if (items[id].li.parentNode)
        list.removeChild(items[id].li);
      delete items[id];
    });
    visible.forEach(function (card, index) {
      var item = itemFor(card);
      var className = card.status + (card.id === focusId ? " focus" : "");
      if (item.li.className !== className)
        item.li.className = className;
      if (item.text.data !== card.title)
        item.text.data = card.title;
      if (list.children[index] !== item.li)
        list.insertBefore(item.li, list.children[index] || null);
    });
    if (panel.hidden !== (visible.length === 0))
      panel.hidden = visible.length === 0;
    var scale = place.scale;
    setPanelStyle("transform", "scale(" + scale + ")");
    var height = panel.hidden ? 0 : panel.offsetHeight * scale;
    var width = panelWidth * scale;
    var x = place.cx === null ? pageWidth - margin - width : place.cx * pageWidth - width / 2;
    var y = place.cy === null ? margin : place.cy * pageHeight - height / 2;
    x = Math.max(0, Math.min(pageWidth - width, x));
    y = Math.max(0, Math.min(pageHeight - height, y));
    setPanelStyle("left", x + "px");
    setPanelStyle("top", y + "px");
    report({ x: x, y: y, w: width, h: height });
  }

  var lastRect = null;
  function report(rect) {
    if (rect)
      lastRect = rect;
    var visible = shown();
    var message = {
      type: "stage",
      cards: visible.map(publicCard),
      focus: focusId,
      panel: visible.length ? lastRect : null,
      place: { scale: place.scale },
      glass: visible.length && lastRect ? [{ x: lastRect.x, y: lastRect.y, w: lastRect.w, h: lastRect.h, r: radius * place.scale }] : [],
      stack: visible.length > 0
    };
    var text = JSON.stringify(message);
    if (text === lastStage)
      return;
    lastStage = text;
    post(message);
  }

  // --- What the app calls ---------------------------------------------------------------------
  window.kestro = {
    snapshot: function () {
      // The app asks as the meeting ends: what is still being said is its last line.
      Object.keys(live).forEach(function (speaker) { finish(speaker, true); });
      return JSON.parse(JSON.stringify(currentState()));
    },
    asr: function (message, speaker) {
      hear(String(message), speaker === "them" ? "them" : "me");
    },
    asrEnded: function (speaker) {
      finish(speaker === "them" ? "them" : "me");
      render();
    },
    listening: function (on) {
      dot.classList.toggle("on", !!on);
    },
    level: function (value) {
      dot.style.opacity = String(0.5 + Math.max(0, Math.min(1, Number(value) || 0)) / 2);
    },
    connectors: function () {
      // The starter page runs no agent; it has nothing to call.
    },
    control: function (command, argument) {
      if (command === "place") {
        if (argument === "reset") {
          place = { cx: null, cy: null, scale: 1 };
        } else {
          try {
            var p = JSON.parse(argument);
            place = { cx: Number(p.cx), cy: Number(p.cy), scale: Number(p.scale) || 1 };
          } catch (e) {
            return;
          }
        }
      } else if (command === "focus") {
        focusId = argument || null;
      } else if (command === "remove") {
        var card = cardById(argument);
        if (card)
          cards.splice(cards.indexOf(card), 1);
      }
      render();
    }
  };

  render();
  post({ type: "ready", connectors: true, speakers: true });
  post({ type: "log", line: "starter page " + (config.bundle || "dev") + " up" });
})();
