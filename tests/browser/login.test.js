// Login, logout and the end of a session, as a user of the page sees them.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { stand, login, waitFor } = require('./harness');

const errorLine = (page) => page.locator('#loginError');

test('login screen texts and the program entered', { timeout: 180000 }, async (t) => {
  const { page } = await stand(t);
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
  const { host, page } = await stand(t);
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
  const { page } = await stand(t, ['--no-users']);
  await errorLine(page).waitFor({ state: 'visible' });
  assert.equal(await errorLine(page).textContent(),
               'В программе нет пользователей: добавьте их в Настройки → «Пользователи и доступ»');
});

test('five wrong passwords lock the address out', { timeout: 120000 }, async (t) => {
  const { page } = await stand(t);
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

test('a camera list that fails to load says why in the side panel', { timeout: 120000 }, async (t) => {
  const { host, page } = await stand(t);
  // The tree and views calls are held while the registry loses its users:
  // the server then refuses them with its own reason, not a lost login.
  const held = [];
  await page.route((url) => ['/api/tree', '/api/views'].includes(url.pathname),
                   (route) => { held.push(route); });
  await login(page, 'admin', 'admin-pass');
  await page.locator('#app').waitFor({ state: 'visible' });
  await waitFor(() => held.length === 2, 'the tree and views calls');
  await host.ask('dropuser admin', 'ok');
  await host.ask('dropuser oleg', 'ok');
  await Promise.all(held.map((route) => route.continue()));
  await page.locator('#treeError').waitFor({ state: 'visible' });
  assert.equal(await page.locator('#treeError').textContent(),
               'Не удалось загрузить список камер: В программе нет пользователей: добавьте их в ' +
               'Настройки → «Пользователи и доступ»');
  assert.equal(await page.locator('#tree .row').count(), 0);
  assert.equal(await page.locator('#login').isVisible(), false);
  assert.deepEqual(page.errors, []);
});

test('a late refusal of the previous session leaves the next user in', { timeout: 180000 }, async (t) => {
  const { browser, page } = await stand(t);
  await login(page, 'admin', 'admin-pass');
  await page.locator('#app').waitFor({ state: 'visible' });
  await page.locator('#grid .tile .label').first().waitFor();
  const session = (await browser.context.cookies()).find((c) => c.name === 'orv_session');
  // The PTZ panel's question about the camera is held past a logout and the
  // next login, then answered as the server answers it for the session that
  // has ended.
  let holding = true;
  const held = [];
  await page.route((url) => url.pathname === '/api/ptz/info',
                   (route) => (holding ? held.push(route) : route.continue()));
  await page.getByTitle('PTZ-управление выбранной камерой').click();
  await waitFor(() => held.length > 0, 'the PTZ panel\'s question');
  await page.getByTitle('Выйти').click();
  await page.locator('#login').waitFor({ state: 'visible' });
  await login(page, 'oleg', 'oleg-pass');
  await page.locator('#app').waitFor({ state: 'visible' });
  await page.locator('#viewSel option').first().waitFor({ state: 'attached' });
  holding = false;
  for (const route of held) {
    const response = await route.fetch({ headers: { ...route.request().headers(),
                                                    cookie: 'orv_session=' + session.value } });
    assert.equal(response.status(), 401);
    const finished = page.waitForEvent('requestfinished', (r) => r === route.request());
    await route.fulfill({ response });
    await finished;
  }
  // A call of the page's own after those answers: they have been read by now.
  assert.equal(await page.evaluate(async () => (await fetch('/api/state')).status), 200);
  assert.equal(await page.locator('#app').isVisible(), true);
  assert.equal(await page.locator('#login').isVisible(), false);
  assert.equal(await page.locator('#userLabel').textContent(), 'oleg · Оператор');
  assert.deepEqual(page.errors, []);
});

test('the login screen leaves the focus where the user types', { timeout: 120000 }, async (t) => {
  const { page } = await stand(t);
  // A fresh login screen puts the cursor in the user field.
  await page.locator('#login').waitFor({ state: 'visible' });
  await waitFor(() => page.evaluate(() => document.activeElement.id === 'loginUser'),
                'the focus in the user field');
  await login(page, 'admin', 'admin-pass');
  await page.locator('#app').waitFor({ state: 'visible' });
  // Typing in the password field from the moment the screen shows (as a
  // quick user or a password manager does): the field keeps the focus.
  const focused = await page.evaluate(() => new Promise((resolve) => {
    const screen = document.getElementById('login');
    new MutationObserver((changes, observer) => {
      if (screen.classList.contains('hidden'))
        return;
      observer.disconnect();
      document.getElementById('loginPass').focus();
      setTimeout(() => resolve(document.activeElement.id), 300);
    }).observe(screen, { attributes: true, attributeFilter: ['class'] });
    document.querySelector('[title="Выйти"]').click();
  }));
  assert.equal(focused, 'loginPass');
  assert.deepEqual(page.errors, []);
});
