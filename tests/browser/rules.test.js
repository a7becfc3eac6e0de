// The browser client's pure rules, without a browser.
'use strict';

process.env.TZ = 'Europe/Berlin'; // days of 23 and 25 hours in March and October

const test = require('node:test');
const assert = require('node:assert/strict');
const R = require('../../resources/web/rules.js');

const grid = (name, cols, rows) => {
  const cells = [];
  for (let y = 0; y < rows; ++y)
    for (let x = 0; x < cols; ++x)
      cells.push([x, y, 1, 1]);
  return { name, cols, rows, cells };
};
// The desktop's layout list, in its order.
const LAYOUTS = [grid('1x1', 1, 1), grid('2x2', 2, 2),
                 { name: '1+5', cols: 3, rows: 3, cells: new Array(6).fill([0, 0, 1, 1]) },
                 { name: '1+7', cols: 4, rows: 4, cells: new Array(8).fill([0, 0, 1, 1]) },
                 grid('3x3', 3, 3), grid('4x4', 4, 4), grid('5x5', 5, 5), grid('8x4', 8, 4)];
const layout = (name) => LAYOUTS.find((l) => l.name === name);

test('stream choice per tile', () => {
  const withSub = { sub: true };
  const rows = [
    // cam, stream, maximized, height, ratio, phone → q
    ['unknown channel', null, 0, false, 100, 1, false, 'main'],
    ['no sub stream', { sub: false }, 2, false, 100, 1, false, 'main'],
    ['HD', withSub, 1, false, 100, 1, true, 'main'],
    ['maximized', withSub, 2, true, 100, 1, false, 'main'],
    ['SD', withSub, 2, false, 2000, 1, false, 'sub'],
    ['auto, tall', withSub, 0, false, 700, 1, false, 'main'],
    ['auto, short', withSub, 0, false, 699, 1, false, 'sub'],
    ['auto, short but dense', withSub, 0, false, 350, 2, false, 'main'],
    ['auto, tall on a phone', withSub, 0, false, 800, 3, true, 'sub'],
  ];
  for (const [name, cam, stream, max, height, ratio, phone, q] of rows)
    assert.equal(R.streamFor(cam, stream, max, height, ratio, phone), q, name);
});

test('a device fills the first square layout with enough tiles', () => {
  const rows = [
    // current, channels, phone → layout
    ['2x2', 9, false, '3x3'],
    ['2x2', 4, false, '2x2'],
    ['1x1', 3, false, '2x2'],
    ['2x2', 40, false, '4x4'],
    ['1x1', 9, true, '2x2'],
    ['4x4', 9, false, '4x4'],
    ['1x1', 26, false, '4x4'],
  ];
  for (const [current, count, phone, expected] of rows)
    assert.equal(R.fillLayout(LAYOUTS, layout(current), count, phone).name, expected,
                 current + ' with ' + count);
  assert.equal(R.phoneLayoutName(layout('4x4'), true), '2x2');
  assert.equal(R.phoneLayoutName(layout('1+5'), false), '1+5');
  assert.equal(R.phoneLayoutName(layout('2x2'), true), '2x2');
});

test('tick steps and labels', () => {
  const steps = [
    [86400, 1000, 7200], [86400, 499, 14400], [43201, 800, 7200], [43200, 800, 1800],
    [21600, 800, 1800], [10800, 800, 600], [3600, 800, 600], [1800, 800, 60], [900, 800, 60],
  ];
  for (const [span, width, step] of steps)
    assert.equal(R.tickStep(span, width), step, span + ' s on ' + width + ' px');
  const labels = [
    [0, 7200, '00:00'], [86400, 7200, '00:00'], [3600 * 13, 3600, '13:00'],
    [3600 * 13 + 600, 600, '13:10'], [3600 * 9 + 60 * 5, 60, '09:05'], [3600 * 24 + 1800, 1800, '00:30'],
  ];
  for (const [second, step, text] of labels)
    assert.equal(R.tickLabel(second, step), text);
});

test('tick labels stay whole at both ends of the timeline', () => {
  // x of the tick, half the label's width, the box's width → centre drawn at
  assert.equal(R.labelCentre(0, 15, 600), 15);
  assert.equal(R.labelCentre(600, 15, 600), 585);
  assert.equal(R.labelCentre(10, 15, 600), 15);
  assert.equal(R.labelCentre(300, 15, 600), 300);
});

test('zoom keeps its window inside the day', () => {
  let span = R.DAY;
  const centre = 14 * 3600 + 300;
  for (let i = 0; i < 3; ++i)
    span = R.zoomSpan(span, true);
  assert.equal(span, 900);
  assert.equal(R.windowStart(span, centre), centre - 450);
  assert.equal(R.zoomSpan(900, true), 900);
  assert.equal(R.zoomSpan(86400, false), 86400);
  assert.equal(R.zoomSpan(3600, false), 21600);
  assert.equal(R.windowStart(3600, 100), 0);
  assert.equal(R.windowStart(3600, 86000), 86400 - 3600);
  assert.equal(R.windowStart(86400, 500), 0);
});

test('archive start, clamping and status', () => {
  assert.equal(R.autoStart([{ s: 100, e: 200 }, { s: 13 * 3600, e: 14 * 3600 + 600 }]), 14 * 3600 + 300);
  assert.equal(R.autoStart([{ s: 5000, e: 5200 }]), 5000);
  assert.equal(R.autoStart([]), null);
  assert.equal(R.clampSecond(-5), 0);
  assert.equal(R.clampSecond(90000), 86399);
  assert.equal(R.clampSecond(3600.75), 3600);
  assert.equal(R.clock(14 * 3600 + 5 * 60 + 7.9), '14:05:07');
  const statuses = [
    [{ segments: [{}], error: 'Нет связи', warning: 'Сдвиг' }, 'Нет связи'],
    [{ segments: [{}], error: '', warning: 'Сдвиг часов' }, '⚠ Сдвиг часов'],
    [{ segments: [{}, {}], error: '', warning: '' }, 'Отрезков: 2'],
    [{ segments: [], error: '', warning: '' }, 'Записей за этот день нет'],
    [{}, 'Записей за этот день нет'],
  ];
  for (const [answer, text] of statuses)
    assert.equal(R.archiveStatus(answer), text);
  // The message over the player says "no recordings" only when the search answered.
  const messages = [
    [{ segments: [{}], error: 'Нет связи' }, 'Нажмите на шкалу, чтобы смотреть с этого времени'],
    [{ segments: [], error: 'Устройство не ответило' }, 'Поиск записей не удался'],
    [{ segments: [], error: '', warning: 'Сдвиг часов' }, 'Записей нет'],
    [{}, 'Записей нет'],
  ];
  for (const [answer, text] of messages)
    assert.equal(R.archiveMessage(answer), text);
});

test('day steps from noon across the clock changes', () => {
  const rows = [
    ['2026-03-29', 1, '2026-03-30'], ['2026-03-30', -1, '2026-03-29'],
    ['2026-03-29', -1, '2026-03-28'], ['2026-10-25', 1, '2026-10-26'],
    ['2026-10-26', -1, '2026-10-25'], ['2026-12-31', 1, '2027-01-01'],
    ['2028-03-01', -1, '2028-02-29'],
  ];
  for (const [from, days, to] of rows)
    assert.equal(R.shiftDate(from, days), to, from + ' ' + days);
});

test('tree search, grouping and order', () => {
  const ch = (id, label, name) => ({ id, label, name: name || label, live: true });
  const tree = {
    groups: [{ id: 'g1', name: 'Офис', parent: '' }, { id: 'g2', name: 'Склад', parent: 'g1' },
             { id: 'g3', name: 'Пусто', parent: '' }],
    devices: [
      { id: 'hall', name: 'Hall', group: 'g2', online: 1,
        channels: [ch('hall/1', '1. Cam 1'), ch('hall/2', '2. Door')] },
      { id: 'top', name: 'Верх', group: '', online: 0, channels: [ch('top/1', 'Канал 1')] },
      { id: 'lost', name: 'Потерянная', group: 'gone', online: -1, channels: [ch('lost/1', 'Канал 1')] },
    ],
  };
  const flat = (rows, depth = 0) => rows.flatMap((r) => [' '.repeat(depth) + r.text +
      (r.open ? ' open' : '') + (r.dim ? ' dim' : ''),
    ...(r.type === 'group' && r.open ? flat(r.children, depth + 1) : []),
    ...(r.type === 'device' && r.open ? r.channels.map((c) => ' '.repeat(depth + 1) + c.label) : [])]);
  const none = new Set();
  assert.deepEqual(flat(R.treeRows(tree, '', none, none)),
                   ['Офис open', ' Склад open', '  Hall  (2)', 'Пусто open', 'Верх dim', 'Потерянная']);
  assert.deepEqual(flat(R.treeRows(tree, '  CAM ', none, new Set(['g1']))),
                   ['Офис open', ' Склад open', '  Hall  (2) open', '   1. Cam 1']);
  assert.deepEqual(flat(R.treeRows(tree, 'hall', none, none)),
                   ['Офис open', ' Склад open', '  Hall  (2) open', '   1. Cam 1', '   2. Door']);
  assert.deepEqual(flat(R.treeRows(tree, '', new Set(['hall']), new Set(['g2']))),
                   ['Офис open', ' Склад', 'Пусто open', 'Верх dim', 'Потерянная']);
  assert.deepEqual(flat(R.treeRows(tree, 'нет такого', none, none)), []);
  const single = R.treeRows(tree, 'верх', none, none)[0];
  assert.equal(single.channel.id, 'top/1');
  assert.equal(single.online, false);
});

test('stored state, presets and sound scheduling', () => {
  assert.deepEqual(R.readState('{"view":"__own"}'), { view: '__own' });
  for (const bad of [null, '', 'нет', '[1,2]', '42', 'null'])
    assert.deepEqual(R.readState(bad), {}, String(bad));
  assert.equal(R.presetLabel({ token: '3', name: 'Ворота' }), '3. Ворота');
  assert.equal(R.presetLabel({ token: '4', name: '' }), 'Предустановка 4');
  const rows = [[10.3, 10, 10.3], [10.04, 10, 10.2], [11.01, 10, 10.2], [11.0, 10, 11.0], [0, 10, 10.2]];
  for (const [next, now, start] of rows)
    assert.ok(Math.abs(R.soundStart(next, now) - start) < 1e-9, next + ' at ' + now);
});

// Only the server's normal close is a stream's own end; a line too slow for
// the stream is told by its policy close's reason; anything else, a close
// without a code (1005) or a lost connection (1006) among them, is a cut.
test('how a stream ended, and what the players say', () => {
  const rows = [
    // code, reason → ending
    [1000, '', 'end'],
    [1000, 'too slow', 'end'],
    [1008, 'too slow', 'slow'],
    [1008, 'access ended', 'cut'],
    [1011, 'too slow', 'cut'],
    [1011, 'reconnect', 'cut'],
    [1005, '', 'cut'],
    [1006, '', 'cut'],
    [1002, '', 'cut'],
  ];
  for (const [code, reason, ending] of rows)
    assert.equal(R.streamEnd(code, reason), ending, code + ' "' + reason + '"');
  assert.equal(R.archiveEndMessage('end'), 'Конец записи');
  assert.equal(R.archiveEndMessage('slow'), 'Слишком медленное соединение');
  assert.equal(R.archiveEndMessage('cut'), 'Воспроизведение прервано');
  assert.equal(R.reconnectStatus('slow'), 'Слишком медленное соединение — переподключение…');
  assert.equal(R.reconnectStatus('cut'), 'Переподключение…');
  assert.equal(R.reconnectStatus('end'), 'Переподключение…');
});
