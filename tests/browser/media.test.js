// The live grid with cameras that stream: H.264 plays in the video element,
// HEVC (which this chromium refuses for MSE) and MJPEG fall back to frames,
// and sound is switched on and off per tile; behind HTTPS the same page plays
// over encrypted sockets.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { startHost, launch, openPage, login, iconOf, tileTool, videoRunsOn, framesRunOn,
        waitFor } = require('./harness');

let host;
test.before(async () => { host = await startHost(['--media']); });
test.after(async () => { await host.stop(); });

const FRAMES = 'Кадры (браузер не поддерживает кодек камеры)';

// Every text a tile's message line shows, passing ones too, as "index:text".
function recordMessages() {
  window.shownMessages = [];
  new MutationObserver((mutations) => mutations.forEach((m) => {
    const node = m.target.nodeType === Node.TEXT_NODE ? m.target.parentElement : m.target;
    if (!node || !node.classList || !node.classList.contains('msg') || !node.textContent)
      return;
    const tile = node.closest('.tile');
    const entry = (tile ? tile.dataset.index : '') + ':' + node.textContent;
    if (!window.shownMessages.includes(entry))
      window.shownMessages.push(entry);
  })).observe(document, { subtree: true, childList: true, characterData: true });
}

const shown = (page) => page.evaluate(() => window.shownMessages);

// Keeps the page's sockets at hand: the page's own side tells that it closed
// one at once, while the browser sees it closed only once the far side has
// answered the close.
function keepSockets() {
  const Native = window.WebSocket;
  window.pageSockets = [];
  window.WebSocket = function (url, protocols) {
    const ws = protocols === undefined ? new Native(url) : new Native(url, protocols);
    window.pageSockets.push(ws);
    return ws;
  };
  window.WebSocket.prototype = Native.prototype;
  ['CONNECTING', 'OPEN', 'CLOSING', 'CLOSED'].forEach((k) => { window.WebSocket[k] = Native[k]; });
}

// Whether the page has let go of its sockets whose address contains part.
const pageClosed = (page, part) => page.evaluate((p) => window.pageSockets
  .filter((ws) => ws.url.includes(p))
  .every((ws) => ws.readyState >= WebSocket.CLOSING), part);

// The user's own 2x2 grid: H.264 with sound, HEVC, MJPEG, a free tile.
async function enterGrid(page) {
  await page.evaluate(() => localStorage.setItem('zorare.web.admin', JSON.stringify(
    { view: '__own', layout: '2x2', cells: ['street/1', 'yard/1', 'door/1', ''],
      streams: [0, 0, 0, 0] })));
  await login(page, 'admin', 'admin-pass');
  await page.locator('#app').waitFor({ state: 'visible' });
  await page.locator('#grid .tile .label').first().waitFor();
}

async function launchGrid(t, base = host.base, options = {}) {
  const browser = await launch(options);
  t.after(() => browser.close());
  await browser.context.addInitScript(recordMessages);
  const page = await openPage(browser.context, base);
  await enterGrid(page);
  return page;
}

test('H.264 plays as video, HEVC and MJPEG as frames', { timeout: 240000 }, async (t) => {
  const page = await launchGrid(t);
  await videoRunsOn(page);

  // The other two: the frames notice, then pictures that keep coming.
  for (const [index, what] of [[1, 'HEVC'], [2, 'MJPEG']]) {
    const first = await framesRunOn(page, index);
    assert.equal(first.video, false, what);
    assert.ok((await shown(page)).includes(index + ':' + FRAMES), what);
  }
  assert.ok(!(await shown(page)).includes('0:' + FRAMES));
  assert.deepEqual(page.errors, []);
});

test('sound on and off per tile', { timeout: 240000 }, async (t) => {
  const audio = [];
  const browser = await launch();
  t.after(() => browser.close());
  await browser.context.addInitScript(recordMessages);
  await browser.context.addInitScript(keepSockets);
  const page = await openPage(browser.context, host.base);
  page.on('websocket', (ws) => {
    if (!ws.url().includes('/api/ws/audio?'))
      return;
    const entry = { url: ws.url().slice(ws.url().indexOf('/api/')), binary: 0, closed: false };
    ws.on('framereceived', (frame) => { if (typeof frame.payload !== 'string') ++entry.binary; });
    ws.on('close', () => { entry.closed = true; });
    audio.push(entry);
  });
  await enterGrid(page);

  // On: the button shows it and sound comes over its socket.
  await (await tileTool(page, 0, 'Включить звук')).click();
  const on = await tileTool(page, 0, 'Выключить звук');
  assert.equal(await iconOf(on), 'sound-on');
  await waitFor(() => audio.length === 1 && audio[0].binary >= 3, 'sound on its socket');
  assert.match(audio[0].url, /^\/api\/ws\/audio\?cam=street%2F1&q=(main|sub)$/);

  // Off: the button again, the page's socket closed, and the server answers
  // the close (unanswered, the browser would hold the socket far longer).
  await on.click();
  assert.equal(await iconOf(await tileTool(page, 0, 'Включить звук')), 'sound');
  assert.ok(await pageClosed(page, '/api/ws/audio?cam=street'));
  await waitFor(() => audio[0].closed, 'the server to answer the sound socket\'s close');

  // A stream without sound says so and the button stays off.
  await (await tileTool(page, 1, 'Включить звук')).click();
  await waitFor(async () => (await shown(page)).includes('1:В потоке нет звука'), 'the no-sound notice');
  await waitFor(() => audio.length === 2 && audio[1].closed, 'the server to close the silent socket');
  assert.equal(await iconOf(await tileTool(page, 1, 'Включить звук')), 'sound');
  assert.equal(await page.locator('#grid .tile .snd.on').count(), 0);
  assert.deepEqual(page.errors, []);
});

test('over HTTPS the page and its sockets go encrypted', { timeout: 240000 }, async (t) => {
  const secure = await startHost(['--media', '--https']);
  t.after(() => secure.stop());
  const page = await launchGrid(t, secure.base, { ignoreHTTPSErrors: true });
  await videoRunsOn(page);
  await (await tileTool(page, 0, 'Включить звук')).click();
  await waitFor(() => page.sockets.some((u) => u.includes('/api/ws/audio?')), 'the sound socket');
  const port = ':' + secure.port + '/api/ws/';
  assert.ok(page.sockets.length >= 2);
  for (const url of page.sockets)
    assert.ok(url.startsWith('wss://127.0.0.1' + port), url);
  assert.deepEqual(page.errors, []);
});
