// Login, logout and the end of a session, as a user of the page sees them.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { startHost, launch, openPage, login } = require('./harness');

const errorLine = (page) => page.locator('#loginError');

test('login screen texts and the program entered', { timeout: 180000 }, async (t) => {
  const host = await startHost();
  const browser = await launch();
  t.after(async () => {
    await browser.close();
    await host.stop();
  });
  const page = await openPage(browser.context, host.base);
  const csp = [];
  page.on('console', (m) => { if (/Content Security Policy/i.test(m.text())) csp.push(m.text()); });

  await page.locator('#login').waitFor({ state: 'visible' });
  assert.equal(await page.title(), 'ORV.CAM Viewer');
  assert.equal(await page.locator('html').getAttribute('lang'), 'ru');
  assert.equal(await errorLine(page).isVisible(), false);

  await login(page, 'admin', 'wrong');
  await errorLine(page).waitFor({ state: 'visible' });
  assert.equal(await errorLine(page).textContent(), 'Неверное имя пользователя или пароль');

  // The name as typed, with blanks around it, still logs in.
  await login(page, ' admin ', 'admin-pass');
  await page.locator('#app').waitFor({ state: 'visible' });
  assert.equal(await page.locator('#userLabel').textContent(), 'admin · Администратор');
  assert.equal(await page.locator('#loginPass').inputValue(), '');
  assert.equal(await errorLine(page).isVisible(), false);

  // A reload keeps the session; the logout ends it.
  await page.reload();
  await page.locator('#app').waitFor({ state: 'visible' });
  await page.getByTitle('Выйти').click();
  await page.locator('#login').waitFor({ state: 'visible' });
  await page.reload();
  await page.locator('#login').waitFor({ state: 'visible' });
  assert.equal(await page.locator('#app').isVisible(), false);
  assert.deepEqual(page.errors, []);
  assert.deepEqual(csp, []);
});

test('a session ended while tiles stream returns to the login screen', { timeout: 180000 }, async (t) => {
  const host = await startHost();
  const browser = await launch();
  t.after(async () => {
    await browser.close();
    await host.stop();
  });
  const page = await openPage(browser.context, host.base);
  await login(page, 'oleg', 'oleg-pass');
  await page.locator('#app').waitFor({ state: 'visible' });
  assert.equal(await page.locator('#userLabel').textContent(), 'oleg · Оператор');
  await page.locator('#grid .tile .label').first().waitFor();
  const sockets = page.sockets.length;
  await host.ask('dropuser oleg', 'ok');
  // The next stream failure asks the server whether the login still holds.
  await page.locator('#login').waitFor({ state: 'visible', timeout: 60000 });
  assert.ok(page.sockets.length >= sockets);
  assert.equal(await page.locator('#grid video').count(), 0);
});

test('a registry without users says why', { timeout: 120000 }, async (t) => {
  const host = await startHost(['--no-users']);
  const browser = await launch();
  t.after(async () => {
    await browser.close();
    await host.stop();
  });
  const page = await openPage(browser.context, host.base);
  await errorLine(page).waitFor({ state: 'visible' });
  assert.equal(await errorLine(page).textContent(),
               'В программе нет пользователей: добавьте их в Настройки → «Пользователи и доступ»');
});

test('five wrong passwords lock the address out', { timeout: 120000 }, async (t) => {
  const host = await startHost();
  const browser = await launch();
  t.after(async () => {
    await browser.close();
    await host.stop();
  });
  const page = await openPage(browser.context, host.base);
  await page.locator('#login').waitFor({ state: 'visible' });
  for (let i = 0; i < 5; ++i) {
    const answered = page.waitForResponse('**/api/login');
    await login(page, 'admin', 'wrong' + i);
    assert.equal((await answered).status(), 401);
  }
  await login(page, 'admin', 'admin-pass');
  await page.waitForFunction(() => document.getElementById('loginError').textContent.startsWith('Слишком'));
  assert.equal(await errorLine(page).textContent(), 'Слишком много неверных попыток. Повторите через 5 мин.');
  assert.equal(await page.locator('#app').isVisible(), false);
});
