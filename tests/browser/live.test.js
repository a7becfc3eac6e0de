// The live page: tree, views, grid, stream choice, phone mode and the grid
// each user keeps in the browser.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { startHost, launch, openPage, login, treeTexts, iconOf, tileNames, tileTool, waitFor } =
  require('./harness');

let host;
test.before(async () => { host = await startHost(); });
test.after(async () => { await host.stop(); });

async function enter(page, user, password) {
  await login(page, user, password);
  await page.locator('#app').waitFor({ state: 'visible' });
  await page.locator('#viewSel option').first().waitFor({ state: 'attached' });
}

// Channel id → channel record, as the server lists them for the page's user.
function channels(page) {
  return page.evaluate(async () => {
    const tree = await (await fetch('/api/tree')).json();
    const out = {};
    tree.devices.forEach((d) => d.channels.forEach((c) => { out[c.id] = c; }));
    return out;
  });
}

const liveSockets = (page) => page.sockets.filter((u) => u.includes('/api/ws/live?'))
  .map((u) => u.slice(u.indexOf('/api/')));

async function logout(page) {
  await page.getByTitle('Выйти').click();
  await page.locator('#login').waitFor({ state: 'visible' });
}

test('tree, views and the grid a user builds', { timeout: 240000 }, async (t) => {
  const browser = await launch();
  t.after(() => browser.close());
  const page = await openPage(browser.context, host.base);
  await enter(page, 'admin', 'admin-pass');
  const cams = await channels(page);
  const name = (id) => cams[id].name;

  // The desktop's current view, streams forced per tile.
  assert.deepEqual(await page.locator('#viewSel option').allTextContents(),
                   ['Все', 'Пара', 'Свой (только в браузере)']);
  assert.equal(await page.locator('#viewSel').inputValue(), 'pair');
  assert.equal(await page.locator('#layoutSel').inputValue(), '2x2');
  assert.ok((await page.locator('#layoutSel option').allTextContents()).includes('4x4 (16)'));
  assert.deepEqual(await tileNames(page), [name('ptz/1'), name('hall/1'), '', '']);
  await waitFor(() => liveSockets(page).length >= 2, 'two live sockets');
  const q = (id, forced) => (cams[id].sub && forced === 2 ? 'sub' : 'main');
  assert.deepEqual(liveSockets(page).slice(0, 2).sort(), [
    '/api/ws/live?cam=hall%2F1&q=' + q('hall/1', 2),
    '/api/ws/live?cam=ptz%2F1&q=' + q('ptz/1', 1)].sort());
  assert.equal(await page.locator('#grid .tile').nth(2).locator('.free').textContent(),
               'Перетащите камеру или выберите в списке');
  assert.equal(await iconOf(page.locator('#grid .tile').nth(2).locator('.free .plus')), 'plus');

  // A maximized tile plays the main stream, even one set to SD.
  await page.locator('#grid .tile').nth(1).dblclick();
  assert.deepEqual(await tileNames(page), [name('hall/1')]);
  await waitFor(() => liveSockets(page).includes('/api/ws/live?cam=hall%2F1&q=main'), 'the main stream');
  await page.locator('#grid .tile').nth(0).dblclick();
  assert.deepEqual(await tileNames(page), [name('ptz/1'), name('hall/1'), '', '']);

  // Sound asks for the tile's stream.
  await (await tileTool(page, 0, 'Включить звук')).click();
  await waitFor(() => page.sockets.some((u) => u.endsWith('/api/ws/audio?cam=ptz%2F1&q=' + q('ptz/1', 1))),
                'the sound socket');

  // Tree: groups first, then devices at the top, a lost group's device last;
  // names go in as text.
  assert.deepEqual(await treeTexts(page),
                   ['▾[folder]Офис', '▸Hall  (2)', '<b>Тег</b>', 'Поворотная', '▸Склад  (9)', 'Потерянная']);
  assert.equal(await page.locator('#tree b').count(), 0);
  await page.locator('#search').fill('cam');
  assert.deepEqual(await treeTexts(page), ['▾[folder]Офис', '▾Hall  (2)', '●1. Cam 1']);
  await page.locator('#search').fill('');
  await page.locator('#tree .row', { hasText: 'Офис' }).click();
  assert.deepEqual(await treeTexts(page),
                   ['▸[folder]Офис', '<b>Тег</b>', 'Поворотная', '▸Склад  (9)', 'Потерянная']);
  await page.locator('#tree .row', { hasText: 'Офис' }).click();
  await page.locator('#tree .row', { hasText: 'Hall' }).click();
  assert.deepEqual((await treeTexts(page)).slice(0, 4), ['▾[folder]Офис', '▾Hall  (2)', '●1. Cam 1', '●2. Door']);

  // A click fills the first free tile (the selected one holds a camera), a
  // drop the tile it lands on; both make the grid the user's own.
  await page.locator('#tree .row', { hasText: '2. Door' }).click();
  await page.locator('#tree .row', { hasText: 'Поворотная' }).dragTo(page.locator('#grid .tile').nth(3));
  assert.deepEqual(await tileNames(page), [name('ptz/1'), name('hall/1'), name('hall/2'), name('ptz/1')]);
  assert.equal(await page.locator('#viewSel').inputValue(), '__own');
  assert.equal(await page.locator('#grid .tile.selected').getAttribute('data-index'), '3');

  // The stream button cycles Авто → HD → SD on its tile.
  const stream = await tileTool(page, 2, 'Поток: авто / основной / дополнительный');
  assert.equal(await stream.textContent(), 'Авто');
  await stream.click();
  await page.locator('#grid .tile').nth(2).getByText('HD').waitFor();
  await waitFor(() => liveSockets(page).includes('/api/ws/live?cam=hall%2F2&q=main'), 'HD socket');
  await (await tileTool(page, 0, 'Убрать из плитки')).click();

  // A double click on a device of 9 channels fills the first square layout.
  await page.locator('#tree .row', { hasText: 'Склад' }).dblclick();
  assert.equal(await page.locator('#layoutSel').inputValue(), '3x3');
  assert.deepEqual(await tileNames(page),
                   [1, 2, 3, 4, 5, 6, 7, 8, 9].map((n) => name('nvr9/' + n)));

  // Stored per user: the own grid comes back after a reload.
  const stored = JSON.parse(await page.evaluate(() => localStorage.getItem('zorare.web.admin')));
  assert.deepEqual(Object.keys(stored).sort(),
                   ['archCam', 'archSrc', 'cells', 'expanded', 'layout', 'streams', 'view']);
  assert.deepEqual(stored.expanded, ['hall']);
  await page.reload();
  await page.locator('#app').waitFor({ state: 'visible' });
  await page.locator('#grid .tile .label').first().waitFor();
  assert.equal(await page.locator('#viewSel').inputValue(), '__own');
  assert.equal(await page.locator('#layoutSel').inputValue(), '3x3');
  assert.equal((await tileNames(page))[8], name('nvr9/9'));
  assert.ok((await treeTexts(page)).includes('●2. Door'));

  // Another user on the same browser has a grid of his own: the server's
  // view; a channel he sees only in the archive is not dropped.
  await logout(page);
  await enter(page, 'oleg', 'oleg-pass');
  const olegCams = await channels(page);
  assert.equal(olegCams['hall/2'].live, false);
  assert.equal(await page.locator('#viewSel').inputValue(), 'pair');
  assert.deepEqual(await tileNames(page), [name('ptz/1'), name('hall/1'), '', '']);
  await page.locator('#tree .row', { hasText: 'Hall' }).click();
  await page.locator('#tree .row', { hasText: '2. Door' }).dragTo(page.locator('#grid .tile').nth(3));
  await page.locator('#tree .row', { hasText: '2. Door' }).click();
  assert.deepEqual(await tileNames(page), [name('ptz/1'), name('hall/1'), '', '']);
  await (await tileTool(page, 1, 'Убрать из плитки')).click();
  await logout(page);
  await enter(page, 'admin', 'admin-pass');
  await page.locator('#grid .tile .label').first().waitFor();
  assert.equal(await page.locator('#layoutSel').inputValue(), '3x3');
  await logout(page);

  // A stored grid naming a channel the user may not watch shows it free.
  await page.evaluate(() => localStorage.setItem('zorare.web.oleg', JSON.stringify(
    { view: '__own', layout: '2x2', cells: ['hall/2', 'hall/1', 'nvr9/1', ''], streams: [0, 0, 0, 0] })));
  await enter(page, 'oleg', 'oleg-pass');
  await page.locator('#grid .tile .label').first().waitFor();
  assert.deepEqual(await tileNames(page), ['', name('hall/1'), '', '']);
  assert.deepEqual(page.errors, []);
});

test('tile height and pixel ratio choose the stream', { timeout: 180000 }, async (t) => {
  const rows = [
    // viewport height, pixel ratio, layout → q of the first tile
    [1000, 1, '1x1', 'main'],
    [1000, 1, '2x2', 'sub'],
    [1000, 2, '2x2', 'main'],
  ];
  for (const [height, ratio, layout, q] of rows) {
    const browser = await launch({ viewport: { width: 1280, height }, deviceScaleFactor: ratio });
    try {
      const page = await openPage(browser.context, host.base);
      await page.evaluate((l) => localStorage.setItem('zorare.web.admin', JSON.stringify(
        { view: '__own', layout: l, cells: ['nvr9/1'], streams: [0] })), layout);
      await enter(page, 'admin', 'admin-pass');
      const cams = await channels(page);
      assert.equal(cams['nvr9/1'].sub, true);
      await waitFor(() => liveSockets(page).length, 'a live socket');
      assert.deepEqual(liveSockets(page).slice(0, 1), ['/api/ws/live?cam=nvr9%2F1&q=' + q],
                       height + ' px × ' + ratio + ', ' + layout);
    } finally {
      await browser.close();
    }
  }
});

test('a phone shows at most four tiles and a drawer', { timeout: 180000 }, async (t) => {
  const browser = await launch({ viewport: { width: 390, height: 844 }, isMobile: true,
                                 hasTouch: true, deviceScaleFactor: 3 });
  t.after(() => browser.close());
  const page = await openPage(browser.context, host.base);
  await enter(page, 'admin', 'admin-pass');
  // The sockets of the first view's cameras, whose news may still be on
  // their way from the browser, belong before the view changes.
  await page.locator('#grid .tile').first().waitFor();
  const shown = await page.locator('#grid .tile').evaluateAll(
    (tiles) => tiles.filter((tile) => !tile.querySelector('.free')).length);
  // Counted by camera: a tile whose stream failed may already have opened its
  // socket again while another tile's first one is still to come.
  const camerasOpened = () =>
    new Set(liveSockets(page).map((u) => new URL(u, 'ws://host').searchParams.get('cam'))).size;
  await waitFor(() => camerasOpened() >= shown, 'the first view\'s live sockets');
  const before = page.sockets.length;
  await page.locator('#viewSel').selectOption('all');
  assert.equal(await page.locator('#layoutSel').inputValue(), '2x2');
  assert.equal(await page.locator('#grid .tile').count(), 4);
  assert.equal(await page.locator('#grid .tile').nth(2).locator('.free').count(), 0);
  const opened = () => [...new Set(liveSockets({ sockets: page.sockets.slice(before) }))].sort();
  await waitFor(() => opened().length >= 4, 'four live sockets');
  // Sub streams on a phone whatever the tile's pixels.
  const cams = await channels(page);
  const cells = ['hall/1', 'hall/2', 'ptz/1', 'nvr9/1'];
  assert.deepEqual(opened(), cells.map((id) =>
    '/api/ws/live?cam=' + encodeURIComponent(id) + '&q=' + (cams[id].sub ? 'sub' : 'main')).sort());
  assert.equal(await page.locator('.brand').isVisible(), false);
  assert.equal(await page.locator('#clock').isVisible(), false);
  // Held upright, the tiles stand one under another, wide enough for a
  // camera's 16:9 picture to fill most of each; their tools (always shown)
  // leave every name readable.
  const tiles = await page.locator('#grid .tile').evaluateAll((all) => all.map((tile) => {
    const box = (e) => e.getBoundingClientRect();
    const nameElement = tile.querySelector('.label .name');
    const name = box(nameElement);
    const tools = box(tile.querySelector('.tools'));
    const t = box(tile);
    const picture = Math.min(t.width, t.height * 16 / 9) * Math.min(t.height, t.width * 9 / 16);
    return { fill: picture / (t.width * t.height), cut: nameElement.scrollWidth > nameElement.clientWidth,
             overlap: name.right > tools.left && name.left < tools.right &&
                      name.bottom > tools.top && name.top < tools.bottom };
  }));
  assert.equal(tiles.length, 4);
  for (const [i, tile] of tiles.entries()) {
    assert.ok(tile.fill > 0.6, 'tile ' + i + ' shows a 16:9 picture on ' + tile.fill.toFixed(2) + ' of it');
    assert.ok(!tile.cut && !tile.overlap, 'tile ' + i + ': ' + JSON.stringify(tile));
  }
  // Icons are drawn, not emoji that a phone without an emoji font shows as boxes.
  assert.equal(await page.evaluate(() => /[\u{1F000}-\u{1FFFF}\u26F6\uFF0B]/u.test(document.body.innerText)),
               false);
  assert.equal(await iconOf(page.getByTitle('Во весь экран').first()), 'full');
  // The drawer slides in over a shade, 82 % of the width.
  await page.getByTitle('Список камер').click();
  await page.locator('#shade').waitFor({ state: 'visible' });
  await waitFor(async () => (await page.locator('#side').boundingBox()).x === 0, 'the open drawer');
  assert.equal(Math.round((await page.locator('#side').boundingBox()).width), Math.round(390 * 0.82));
  await page.locator('#tree .row', { hasText: 'Склад' }).dblclick();
  assert.equal(await page.locator('#layoutSel').inputValue(), '2x2');
  assert.equal(await page.locator('#shade').isVisible(), false);
  await (await tileTool(page, 3, 'Убрать из плитки')).click();
  assert.equal(await page.locator('#grid .tile').nth(3).locator('.free').textContent(),
               'Выберите камеру в списке ☰');
});

// A page that closes a stream's socket with a code sees that code in the
// server's answer (the browser reports 1005 for an answer without one).
test('a stream socket echoes the close code', { timeout: 120000 }, async (t) => {
  const browser = await launch();
  t.after(() => browser.close());
  const page = await openPage(browser.context, host.base);
  await enter(page, 'admin', 'admin-pass');
  const codes = await page.evaluate(async () => {
    const closeWith = (code) => new Promise((resolve, reject) => {
      const ws = new WebSocket(location.origin.replace(/^http/, 'ws') +
                               '/api/ws/live?cam=hall%2F1&q=sub');
      ws.onopen = () => ws.close(code, 'пока');
      ws.onclose = (event) => resolve(event.code);
      ws.onerror = () => reject(new Error('socket error'));
    });
    const seen = [];
    for (const code of [1000, 4000, 4999])
      seen.push(await closeWith(code));
    return seen;
  });
  assert.deepEqual(codes, [1000, 4000, 4999]);
});
