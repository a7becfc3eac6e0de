// How the archive player tells the ends of its stream apart: a stream the
// server ended as too slow for the line says so and offers to go on from
// the moment last played, one cut otherwise says it was interrupted and
// offers the same, and only a recording that played out says "Конец записи"
// and offers nothing more. The page's archive sockets go through a route
// that passes the server's stream on and, when the test says so, closes the
// page's side as the server closes a stream it cut (web/WebSocket.h).
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { startHost, launch, openPage, login, waitFor } = require('./harness');

let host;
test.before(async () => { host = await startHost(['--media']); });
test.after(async () => { await host.stop(); });

// The recording service's clip (web_test_host --media), with time to spare.
const PLAY_OUT_MS = 90000;

// Seconds of the day from "HH:MM:SS" at the end of an archive moment.
function second(text) {
  const [h, m, s] = text.slice(-8).split(':').map(Number);
  return h * 3600 + m * 60 + s;
}

test('the archive player tells a cut stream from the end', { timeout: 300000 }, async (t) => {
  const browser = await launch();
  t.after(() => browser.close());
  const page = await openPage(browser.context, host.base);
  const routes = [];
  await page.routeWebSocket(/\/api\/ws\/archive\?/, (ws) => {
    routes.push({ from: new URL(ws.url()).searchParams.get('from'), page: ws,
                  server: ws.connectToServer() });
  });
  const message = () => page.locator('#archMsg').textContent();
  const resume = page.getByRole('button', { name: 'Продолжить' });
  const played = () => page.locator('#archPlayer video').evaluate((v) => v.currentTime);
  // The archive socket at index plays its video on.
  const plays = async (index) => {
    await waitFor(() => routes.length > index, 'archive socket ' + index);
    await waitFor(async () => (await page.locator('#archPlayer video').count()) === 1 &&
                              (await played()) > 1, 'the video of archive socket ' + index);
  };
  // Closes the page's side of the archive socket at index as the server does.
  const cut = (index, code, reason) => {
    routes[index].page.close({ code, reason });
    routes[index].server.close();
  };

  await login(page, 'admin', 'admin-pass');
  await page.locator('#app').waitFor({ state: 'visible' });
  await page.getByRole('button', { name: 'Архив' }).click();
  await page.locator('#archSrc').selectOption('server');
  await page.locator('#archDate').fill('2026-03-02');
  await page.locator('#tree .row', { hasText: 'Hall' }).click();
  await page.locator('#tree .row', { hasText: '1. Cam 1' }).click();
  await plays(0);
  assert.equal(routes[0].from, '2026-03-02T14:05:00');
  assert.ok(!(await resume.isVisible()));

  // Too slow: the text says so, and the player goes on from where it stopped.
  cut(0, 1008, 'too slow');
  await waitFor(async () => (await message()) === 'Слишком медленное соединение', 'the too-slow text');
  await resume.waitFor({ state: 'visible' });
  const shownAt = second(await page.locator('#archTime').textContent());
  await resume.click();
  await waitFor(() => routes.length === 2, 'the archive socket that goes on');
  const from = second(routes[1].from);
  assert.ok(from >= second('14:05:01') && Math.abs(from - shownAt) <= 2, routes[1].from);
  assert.ok(!(await resume.isVisible()));

  // A failure of the stream: interrupted, and again the way on.
  await plays(1);
  cut(1, 1011, 'reconnect');
  await waitFor(async () => (await message()) === 'Воспроизведение прервано', 'the interrupted text');
  await resume.waitFor({ state: 'visible' });
  await resume.click();

  // The recording played out: its end, and nothing to go on with.
  await plays(2);
  await waitFor(async () => (await message()) === 'Конец записи', 'the end of the recording',
                PLAY_OUT_MS);
  assert.ok(!(await resume.isVisible()));
  assert.equal(routes.length, 3);
  assert.deepEqual(page.errors, []);
});
