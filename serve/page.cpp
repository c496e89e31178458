/*
 * Holds the live page as three NUL-terminated string constants: the HTML skeleton, its style sheet
 * and its script. The skeleton only names /page.css and /page.js and leaves the instrument and
 * chart sections empty. The script fills those sections from each /api/view answer, which it keeps
 * in view together with the time it arrived. ask fetches and stores the answer, then calls show,
 * which rewrites the titles and cards and redraws the charts through drawPanel. Each bin is a
 * vertical stroke at x = b[0] through b[1], b[2], b[3] and b[4], joined to the previous bin unless
 * b[5] has BREAK_BEFORE set; b[2] and b[3] alone set the panel's vertical range.
 */
#include "serve/page.h"

// The HTML names no text of its own: the script puts the Russian texts in, from /api/view.
const char PAGE_HTML[] = R"PAGE(<!DOCTYPE html>
<html lang="ru">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>trivelon</title>
<link rel="stylesheet" href="/page.css">
<script src="/page.js" defer></script>
</head>
<body>
<header><h1 id="title">trivelon</h1><div id="port"></div></header>
<div id="stopped" hidden></div>
<main>
<section id="instruments"></section>
<section id="charts"></section>
</main>
</body>
</html>
)PAGE";

// Sets only the look. The script sets each card's left border colour itself, picking from the
// chart colours by card order, and uses the same grey #909090 when the view has no chart. The
// .failed class shrinks an error's text and turns it red. #stopped appears only after the script
// unhides it. tabular-nums gives every digit one width, so a changing value does not shift
// sideways. A canvas is drawn at view.chart.width pixels and stretched to the block's width, its
// height kept in proportion.
const char PAGE_STYLE[] = R"PAGE(body { font-family: sans-serif; margin: 0 1rem 2rem; color: #202020; background: #fafafa; }
header { display: flex; align-items: baseline; gap: 1.5rem; flex-wrap: wrap; }
h1 { font-size: 1.3rem; margin: 0.8rem 0; }
#port { color: #606060; }
#stopped { background: #d62728; color: #fff; font-weight: bold; padding: 0.6rem 1rem; margin: 0.5rem 0; border-radius: 4px; }
#instruments { display: flex; flex-wrap: wrap; gap: 0.8rem; }
.instrument { background: #fff; border: 1px solid #d0d0d0; border-left: 6px solid #909090; border-radius: 4px; padding: 0.5rem 0.8rem; min-width: 16rem; }
.instrument h2 { font-size: 1rem; margin: 0 0 0.4rem; }
.quantity { margin: 0.3rem 0 0.5rem; }
.label { color: #606060; font-size: 0.85rem; }
.value { font-size: 2.2rem; font-variant-numeric: tabular-nums; line-height: 1.1; }
.when { color: #808080; font-size: 0.8rem; }
.failed .value { color: #d62728; font-size: 1.2rem; }
.chart { background: #fff; border: 1px solid #d0d0d0; border-radius: 4px; margin: 0.8rem 0; padding: 0.4rem 0.6rem; }
.chart h3 { font-size: 0.95rem; margin: 0.2rem 0; }
.chart canvas { width: 100%; height: auto; display: block; }
.axis { display: flex; justify-content: space-between; color: #606060; font-size: 0.8rem; }
.legend { display: flex; flex-wrap: wrap; gap: 1rem; font-size: 0.85rem; }
.swatch { display: inline-block; width: 1.2rem; height: 0.25rem; vertical-align: middle; margin-right: 0.3rem; }
)PAGE";

// The poll period follows the instruments' interval, kept between 0.1 and 1 s: intervalMs 250
// gives 250 ms, 5000 gives 1000, and 0 or less gives 100. busy keeps at most one fetch open, since
// the setInterval below only redraws cards. A failed fetch retries after 1 s and shows the stopped
// banner only on the second failure in a row; a good answer clears both. Charts are rebuilt only
// when view.seq changes. Cards are rebuilt on every answer and each second; a card's age is
// view.now minus the record's time, plus the time since fetchedAt. A panel whose values all equal
// 3 is drawn over 2.5 to 3.5.
const char PAGE_SCRIPT[] = R"PAGE('use strict';
// Asks /api/view once a cycle (at most once a second, at least every 0.1 s) and shows it. Every
// text from the server goes in with textContent: a device's name is shown as text, never read
// as markup.
(function () {
  var CHART_HEIGHT = 200, STRIP = 8, BREAK_BEFORE = 2;
  var view = null, fetchedAt = 0, drawnSeq = -1, updates = 0, busy = false, period = 1000, failedOnce = false;

  function el(tag, cls, text) {
    var e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
  }
  function pad(n, w) { var s = String(n); while (s.length < w) s = '0' + s; return s; }
  // The record's own local time, as the logs write it: "2026-12-12T14:35:55.123+03:00".
  function clock(iso) { return iso.substring(11, 19); }
  function parseTime(iso) { return Date.parse(iso); }
  function ageText(ms) {
    var s = Math.max(0, Math.round(ms / 1000));
    var t = s < 60 ? s + ' с' : s < 3600 ? Math.floor(s / 60) + ' мин ' + (s % 60) + ' с'
                                          : Math.floor(s / 3600) + ' ч ' + Math.floor((s % 3600) / 60) + ' мин';
    return t + ' ' + view.texts.ago;
  }
  function colourOf(k) { return view.chart ? view.chart.colours[k % view.chart.colours.length] : '#909090'; }
  function valueText(v) {
    if (typeof v === 'number') return String(v);
    if (v === 'NaN' || v === 'Infinity' || v === '-Infinity') return v;
    return v;
  }

  function showInstruments() {
    var box = document.getElementById('instruments');
    var cards = [];
    view.instruments.forEach(function (ins, k) {
      var card = el('div', 'instrument');
      card.style.borderLeftColor = colourOf(k);
      var head = view.texts.address + ' ' + ins.address + (ins.name !== null ? ' \u2014 ' + ins.name : '');
      card.appendChild(el('h2', null, head));
      var r = ins.record;
      if (r === null) {
        card.appendChild(el('div', 'when', view.texts.none));
      } else {
        view.columns.forEach(function (c) {
          var code = r[c.column + '_result'];
          var q = el('div', 'quantity' + (code !== 0 ? ' failed' : ''));
          q.appendChild(el('div', 'label', c.label));
          if (code === 0) {
            q.appendChild(el('div', 'value', valueText(r[c.column])));
          } else {
            var message = view.texts.messages[String(code)];
            q.appendChild(el('div', 'value', view.texts.error + ' ' + code + (message ? ' \u2014 ' + message : '')));
          }
          var age = (view.now - parseTime(r.time)) + (Date.now() - fetchedAt);
          var when = el('div', 'when', clock(r.time) + ' (' + ageText(age) + ')');
          when.dataset.time = r.time;
          q.appendChild(when);
          card.appendChild(q);
        });
      }
      cards.push(card);
    });
    box.replaceChildren.apply(box, cards);
  }

  function drawPanel(panel, canvas, strip) {
    var ctx = canvas.getContext('2d');
    var width = view.chart.width;
    ctx.clearRect(0, 0, width, CHART_HEIGHT);
    var low = Infinity, high = -Infinity;
    panel.series.forEach(function (s) {
      s.bins.forEach(function (b) { if (b[2] < low) low = b[2]; if (b[3] > high) high = b[3]; });
    });
    if (low === Infinity) return [null, null];
    if (low === high) { low -= 0.5; high += 0.5; }
    var span = high - low;
    function y(v) { return 4 + (CHART_HEIGHT - 8) * (1 - (v - low) / span); }
    ctx.strokeStyle = '#e6e6e6';
    ctx.beginPath();
    for (var g = 0; g <= 4; ++g) { var gy = Math.round(4 + (CHART_HEIGHT - 8) * g / 4) + 0.5; ctx.moveTo(0, gy); ctx.lineTo(width, gy); }
    ctx.stroke();
    panel.series.forEach(function (s) {
      ctx.strokeStyle = colourOf(s.colour);
      ctx.lineWidth = 1.5;
      ctx.beginPath();
      var drawing = false;
      s.bins.forEach(function (b) {
        var x = b[0] + 0.5;
        if (!drawing || (b[5] & BREAK_BEFORE)) ctx.moveTo(x, y(b[1])); else ctx.lineTo(x, y(b[1]));
        ctx.lineTo(x, y(b[2]));
        ctx.lineTo(x, y(b[3]));
        ctx.lineTo(x, y(b[4]));
        drawing = true;
      });
      ctx.stroke();
    });
    var sctx = strip.getContext('2d');
    sctx.clearRect(0, 0, width, STRIP);
    sctx.fillStyle = view.chart.failureColour;
    panel.failed.forEach(function (c) { sctx.fillRect(c - 1, 0, 3, STRIP); });
    return [low, high];
  }

  function timeLabel(ms) {
    var d = new Date(ms);
    return pad(d.getHours(), 2) + ':' + pad(d.getMinutes(), 2) + ':' + pad(d.getSeconds(), 2);
  }

  function showCharts() {
    var box = document.getElementById('charts');
    if (!view.chart) { box.replaceChildren(); return; }
    var blocks = [];
    view.chart.panels.forEach(function (panel) {
      var column = view.columns.filter(function (c) { return c.column === panel.column; })[0];
      var block = el('div', 'chart');
      block.appendChild(el('h3', null, column ? column.title : panel.column));
      var range = el('div', 'axis');
      block.appendChild(range);
      var canvas = el('canvas');
      canvas.width = view.chart.width;
      canvas.height = CHART_HEIGHT;
      block.appendChild(canvas);
      var strip = el('canvas');
      strip.width = view.chart.width;
      strip.height = STRIP;
      strip.title = view.texts.failures;
      block.appendChild(strip);
      var axis = el('div', 'axis');
      axis.appendChild(el('span', null, timeLabel(view.chart.from)));
      axis.appendChild(el('span', null, timeLabel(view.chart.to)));
      block.appendChild(axis);
      var legend = el('div', 'legend');
      panel.series.forEach(function (s) {
        var item = el('span');
        var swatch = el('span', 'swatch');
        swatch.style.background = colourOf(s.colour);
        item.appendChild(swatch);
        item.appendChild(document.createTextNode(view.texts.address + ' ' + s.address));
        legend.appendChild(item);
      });
      block.appendChild(legend);
      var lh = drawPanel(panel, canvas, strip);
      if (lh[0] !== null) {
        range.appendChild(el('span', null, String(+lh[0].toPrecision(6)) + ' \u2026 ' + String(+lh[1].toPrecision(6))));
      }
      blocks.push(block);
    });
    box.replaceChildren.apply(box, blocks);
    document.body.dataset.chartDrawn = String(view.seq);
  }

  function show() {
    document.title = view.texts.title;
    document.getElementById('title').textContent = view.texts.title;
    document.getElementById('port').textContent = view.texts.port + view.port;
    showInstruments();
    if (view.seq !== drawnSeq) {
      showCharts();
      drawnSeq = view.seq;
      updates += 1;
      document.body.dataset.updates = String(updates);  // answers that brought new readings
    }
  }

  function stopped() {
    var banner = document.getElementById('stopped');
    banner.textContent = view ? view.texts.stopped : '\u2014';
    banner.hidden = false;
    document.body.dataset.stopped = 'true';
  }

  function ask() {
    if (busy) return;
    busy = true;
    fetch('/api/view', { cache: 'no-store' }).then(function (response) {
      if (!response.ok) throw new Error(String(response.status));
      return response.json();
    }).then(function (answer) {
      busy = false;
      view = answer;
      fetchedAt = Date.now();
      failedOnce = false;
      period = Math.max(100, Math.min(view.intervalMs > 0 ? view.intervalMs : 100, 1000));
      document.getElementById('stopped').hidden = true;
      delete document.body.dataset.stopped;
      show();
      setTimeout(ask, period);
    }, function () {
      busy = false;
      // Once more before saying so: a single lost answer is not a stopped program.
      if (failedOnce) stopped();
      failedOnce = true;
      setTimeout(ask, 1000);
    });
  }

  // The ages go on between answers.
  setInterval(function () { if (view) showInstruments(); }, 1000);
  ask();
})();
)PAGE";
