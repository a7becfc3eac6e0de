// The archive page on the recording service's day: status, the start it
// picks, the buttons, the zoomed timeline and the days around it.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { startHost, launch, openPage, login, waitFor } = require('./harness');

let host;
test.before(async () => { host = await startHost(); });
test.after(async () => { await host.stop(); });

// The "from" of every archive socket the page opened, oldest first.
const froms = (page) => page.sockets.filter((u) => u.includes('/api/ws/archive?'))
  .map((u) => new URL(u).searchParams);

// Waits for an archive socket opened after the first `since` whose "from" passes test.
async function nextFrom(page, since, test) {
  return waitFor(() => froms(page).slice(since).find((f) => test(f.get('from'))), 'an archive socket');
}

const status = (page) => page.locator('#archStatus').textContent();

test('a recorded day on the recording service', { timeout: 240000 }, async (t) => {
  const browser = await launch();
  t.after(() => browser.close());
  const page = await openPage(browser.context, host.base);
  await login(page, 'admin', 'admin-pass');
  await page.locator('#app').waitFor({ state: 'visible' });
  await page.locator('#viewSel option').first().waitFor({ state: 'attached' });

  await page.getByRole('button', { name: 'Архив' }).click();
  assert.equal(await page.locator('#archName').textContent(), 'Выберите камеру в списке');
  assert.equal(await page.locator('#archMsg').textContent(), 'Выберите камеру и время на шкале');
  // Another day before any camera: nothing to search, the page still says
  // what to do.
  const today = await page.locator('#archDate').inputValue();
  await page.getByTitle('Предыдущий день').click();
  assert.notEqual(await page.locator('#archDate').inputValue(), today);
  assert.equal(await page.locator('#archMsg').textContent(), 'Выберите камеру и время на шкале');
  assert.equal(await status(page), '');
  // The live tiles stopped with the tab.
  assert.equal(await page.locator('#grid video').count(), 0);
  await page.locator('#archSrc').selectOption('server');
  await page.locator('#archDate').fill('2026-03-02');
  await page.locator('#tree .row', { hasText: 'Hall' }).click();
  await page.locator('#tree .row', { hasText: '1. Cam 1' }).click();

  // The last segment runs 13:00–14:10: playing starts five minutes before its end.
  await waitFor(async () => (await status(page)) === 'Отрезков: 2', 'the day');
  let from = await nextFrom(page, 0, () => true);
  assert.deepEqual([from.get('cam'), from.get('from'), from.get('src')],
                   ['hall/1', '2026-03-02T14:05:00', 'server']);
  await waitFor(async () => (await page.locator('#archTime').textContent()) === '14:05:00', 'the time');

  let since = froms(page).length;
  await page.getByTitle('Вперёд 30 с').click();
  await nextFrom(page, since, (f) => f === '2026-03-02T14:05:30');
  since = froms(page).length;
  await page.getByTitle('Назад 30 с').click();
  await nextFrom(page, since, (f) => f === '2026-03-02T14:05:00');
  await page.getByTitle('Пауза / продолжить').click();
  assert.equal(await page.getByTitle('Пауза / продолжить').textContent(), '▶');

  // Three zooms: 15 minutes around the position, 13:57:30 to 14:12:30; a
  // click a quarter in plays from 14:01:15.
  for (let i = 0; i < 3; ++i)
    await page.getByTitle('Шкала: подробнее').click();
  const box = await page.locator('#timeline').boundingBox();
  since = froms(page).length;
  await page.mouse.click(box.x + box.width / 4, box.y + box.height / 2);
  from = (await nextFrom(page, since, (f) => f !== '2026-03-02T14:05:00')).get('from');
  const [h, m, s] = from.slice(11).split(':').map(Number);
  const second = h * 3600 + m * 60 + s;
  assert.ok(Math.abs(second - (14 * 3600 + 75)) <= 2, from);
  assert.equal(await page.getByTitle('Пауза / продолжить').textContent(), '❚❚');

  // The days around it have nothing recorded.
  await page.getByTitle('Предыдущий день').click();
  assert.equal(await page.locator('#archDate').inputValue(), '2026-03-01');
  await waitFor(async () => (await status(page)) === 'Записей за этот день нет', 'an empty day');
  assert.equal(await page.locator('#archMsg').textContent(), 'Записей нет');
  await waitFor(async () => (await page.locator('#archTime').textContent()) === '--:--:--', 'no time');
  await page.getByTitle('Следующий день').click();
  await page.getByTitle('Следующий день').click();
  assert.equal(await page.locator('#archDate').inputValue(), '2026-03-03');
  await waitFor(async () => (await status(page)) === 'Записей за этот день нет', 'the day after');
  assert.deepEqual(froms(page).filter((f) => !f.get('from').startsWith('2026-03-02')), []);

  // Back on the live page the archive stops; the choice is kept for the user.
  await page.getByRole('button', { name: 'Просмотр' }).click();
  const stored = JSON.parse(await page.evaluate(() => localStorage.getItem('zorare.web.admin')));
  assert.deepEqual([stored.archCam, stored.archSrc], ['hall/1', 'server']);
  assert.equal(await page.locator('#archPlayer video').count(), 0);
  assert.deepEqual(page.errors, []);
});

test('channels without archive say why', { timeout: 120000 }, async (t) => {
  const browser = await launch();
  t.after(() => browser.close());
  const page = await openPage(browser.context, host.base);
  await login(page, 'oleg', 'oleg-pass');
  await page.locator('#viewSel option').first().waitFor({ state: 'attached' });
  await page.getByRole('button', { name: 'Архив' }).click();
  await page.locator('#tree .row', { hasText: 'Поворотная' }).click();
  assert.equal(await status(page), 'Нет доступа к архиву этой камеры');
  assert.equal(froms(page).length, 0);
});
