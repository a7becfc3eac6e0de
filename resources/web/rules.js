// Pure rules of the browser client: no DOM, no network, no timers. The page
// loads this file before app.js; node's test runner requires it directly.
(function (root) {
  'use strict';

  const DAY = 86400;
  const SPANS = [86400, 21600, 3600, 900];
  const SEARCH_FAILED = 'Поиск записей не удался';
  const TOO_SLOW = 'Слишком медленное соединение';
  // How the server ends a stream's WebSocket (web/WebSocket.h): a normal
  // close only for its source's own end; a line too slow for the stream
  // with a policy close and this reason.
  const NORMAL_CLOSE = 1000;
  const POLICY_CLOSE = 1008;
  const TOO_SLOW_REASON = 'too slow';

  function matches(query, text) {
    return !query || String(text || '').toLowerCase().indexOf(query) >= 0;
  }

  // The tree as nested rows. tree: the tree answer; query: the search text;
  // expanded: Set of device ids; closed: Set of group ids.
  function treeRows(tree, searchText, expanded, closed) {
    const query = String(searchText || '').trim().toLowerCase();
    const groups = (tree && tree.groups) || [];
    const devices = (tree && tree.devices) || [];
    const groupIds = new Set(groups.map(function (g) { return g.id; }));

    function deviceRow(d) {
      const channels = d.channels || [];
      const nameHit = matches(query, d.name);
      const shown = nameHit ? channels : channels.filter(function (c) {
        return matches(query, c.label) || matches(query, c.name);
      });
      if (!nameHit && !shown.length)
        return null;
      const several = channels.length > 1;
      return {
        type: 'device',
        device: d,
        text: several ? d.name + '  (' + channels.length + ')' : d.name,
        several: several,
        open: several && (query ? true : expanded.has(d.id)),
        online: d.online === 1,
        dim: d.online === 0,
        channel: several ? null : (channels[0] || null),
        channels: several ? shown : [],
      };
    }

    function groupRow(g) {
      const children = [];
      groups.forEach(function (child) {
        if ((child.parent || '') === g.id && child.id !== g.id) {
          const row = groupRow(child);
          if (row)
            children.push(row);
        }
      });
      devices.forEach(function (d) {
        if ((d.group || '') === g.id) {
          const row = deviceRow(d);
          if (row)
            children.push(row);
        }
      });
      if (query && !children.length)
        return null;
      return {
        type: 'group',
        group: g,
        text: g.name,
        open: query ? true : !closed.has(g.id),
        children: children,
      };
    }

    const top = [];
    groups.forEach(function (g) {
      if (!(g.parent || '')) {
        const row = groupRow(g);
        if (row)
          top.push(row);
      }
    });
    devices.forEach(function (d) {
      if (!(d.group || '')) {
        const row = deviceRow(d);
        if (row)
          top.push(row);
      }
    });
    devices.forEach(function (d) {
      if ((d.group || '') && !groupIds.has(d.group)) {
        const row = deviceRow(d);
        if (row)
          top.push(row);
      }
    });
    return top;
  }

  // "main" or "sub" for a tile. cam: the channel record or null; stream: 0, 1, 2.
  function streamFor(cam, stream, maximized, tileHeight, pixelRatio, phone) {
    if (!cam || !cam.sub || stream === 1 || maximized)
      return 'main';
    if (stream === 2)
      return 'sub';
    return tileHeight * (pixelRatio || 1) >= 700 && !phone ? 'main' : 'sub';
  }

  function phoneLayoutName(layout, phone) {
    if (!layout)
      return phone ? '1x1' : '2x2';
    return phone && layout.cells.length > 4 ? '2x2' : layout.name;
  }

  // The layout a device of `count` live channels is filled into.
  function fillLayout(layouts, current, count, phone) {
    const need = Math.min(count, phone ? 4 : 16);
    if (current && current.cells.length >= need)
      return current;
    for (let i = 0; i < layouts.length; ++i) {
      const l = layouts[i];
      if (l.cols === l.rows && l.cells.length >= need)
        return l;
    }
    return current;
  }

  function tickStep(span, width) {
    if (span > 43200)
      return 3600 * (width < 500 ? 4 : 2);
    if (span > 10800)
      return 1800;
    if (span > 1800)
      return 600;
    return 60;
  }

  function two(n) {
    return (n < 10 ? '0' : '') + n;
  }

  function tickLabel(second, step) {
    const h = Math.floor(second / 3600) % 24;
    if (step >= 3600)
      return two(h) + ':00';
    return two(h) + ':' + two(Math.floor(second % 3600 / 60));
  }

  // Where a label centred on a tick is drawn: on the tick, or moved in just
  // enough to be whole at either end of the timeline.
  function labelCentre(x, halfWidth, width) {
    return Math.min(width - halfWidth, Math.max(halfWidth, x));
  }

  function clock(second) {
    const s = Math.floor(second);
    return two(Math.floor(s / 3600) % 24) + ':' + two(Math.floor(s % 3600 / 60)) + ':' + two(s % 60);
  }

  function clampSecond(second) {
    return Math.floor(Math.min(DAY - 1, Math.max(0, second)));
  }

  // The window start for a span centred on `centre`, kept within the day.
  function windowStart(span, centre) {
    return Math.min(DAY - span, Math.max(0, centre - span / 2));
  }

  function zoomSpan(span, zoomIn) {
    let i = SPANS.indexOf(span);
    if (i < 0)
      i = 0;
    i = Math.min(SPANS.length - 1, Math.max(0, i + (zoomIn ? 1 : -1)));
    return SPANS[i];
  }

  function autoStart(segments) {
    if (!segments || !segments.length)
      return null;
    const last = segments[segments.length - 1];
    return Math.max(last.s, last.e - 300);
  }

  function archiveStatus(answer) {
    const segments = answer.segments || [];
    if (answer.error)
      return answer.error;
    if (answer.warning)
      return '⚠ ' + answer.warning;
    if (segments.length)
      return 'Отрезков: ' + segments.length;
    return 'Записей за этот день нет';
  }

  // The message over the player: "no recordings" only when the search
  // answered; a failed one found nothing because it could not look.
  function archiveMessage(answer) {
    if ((answer.segments || []).length)
      return 'Нажмите на шкалу, чтобы смотреть с этого времени';
    return answer.error ? SEARCH_FAILED : 'Записей нет';
  }

  // What a stream's close means to its player: 'end' for its source's own
  // end (a recording played out), 'slow' for a line too slow for the
  // stream, 'cut' for any other (a failure, a lost connection, a session
  // or right that has gone, a close without a code).
  function streamEnd(code, reason) {
    if (code === NORMAL_CLOSE)
      return 'end';
    return code === POLICY_CLOSE && reason === TOO_SLOW_REASON ? 'slow' : 'cut';
  }

  // The archive player's message once its stream has ended that way.
  function archiveEndMessage(ending) {
    if (ending === 'end')
      return 'Конец записи';
    return ending === 'slow' ? TOO_SLOW : 'Воспроизведение прервано';
  }

  // A live tile's message while it reconnects after its stream ended that way.
  function reconnectStatus(ending) {
    return ending === 'slow' ? TOO_SLOW + ' — переподключение…' : 'Переподключение…';
  }

  function isoDate(d) {
    return d.getFullYear() + '-' + two(d.getMonth() + 1) + '-' + two(d.getDate());
  }

  // The date one day before or after, counted from noon so that days of 23
  // and 25 hours step to the neighbouring date.
  function shiftDate(date, days) {
    const p = String(date).split('-').map(Number);
    const noon = new Date(p[0], p[1] - 1, p[2], 12, 0, 0);
    noon.setTime(noon.getTime() + days * DAY * 1000);
    return isoDate(noon);
  }

  function presetLabel(preset) {
    return preset.name ? preset.token + '. ' + preset.name : 'Предустановка ' + preset.token;
  }

  function readState(text) {
    try {
      const value = JSON.parse(text);
      return value && typeof value === 'object' && !Array.isArray(value) ? value : {};
    } catch (e) {
      return {};
    }
  }

  // The seconds of a day a sound buffer starts at, given the audio clock.
  function soundStart(next, now) {
    return next < now + 0.05 || next > now + 1.0 ? now + 0.2 : next;
  }

  const Rules = {
    DAY: DAY,
    SPANS: SPANS,
    matches: matches,
    treeRows: treeRows,
    streamFor: streamFor,
    phoneLayoutName: phoneLayoutName,
    fillLayout: fillLayout,
    tickStep: tickStep,
    tickLabel: tickLabel,
    labelCentre: labelCentre,
    clock: clock,
    clampSecond: clampSecond,
    windowStart: windowStart,
    zoomSpan: zoomSpan,
    autoStart: autoStart,
    archiveStatus: archiveStatus,
    archiveMessage: archiveMessage,
    SEARCH_FAILED: SEARCH_FAILED,
    streamEnd: streamEnd,
    archiveEndMessage: archiveEndMessage,
    reconnectStatus: reconnectStatus,
    isoDate: isoDate,
    shiftDate: shiftDate,
    presetLabel: presetLabel,
    readState: readState,
    soundStart: soundStart,
  };
  if (typeof module !== 'undefined' && module.exports)
    module.exports = Rules;
  else
    root.Rules = Rules;
})(typeof window !== 'undefined' ? window : globalThis);
