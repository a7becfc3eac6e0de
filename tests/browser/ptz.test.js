// The PTZ panel against the Dahua camera's fake: what the page asks the
// server, and what reaches the camera.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { startHost, launch, openPage, login, waitFor } = require('./harness');

let host;
test.before(async () => { host = await startHost(); });
test.after(async () => { await host.stop(); });

// Every PTZ command the page sent, as "operation {body without cam}".
function recordCommands(page) {
  const sent = [];
  page.on('request', (r) => {
    const m = r.url().match(/\/api\/ptz\/(move|stop|focus|goto)$/);
    if (m) {
      const body = r.postDataJSON();
      delete body.cam;
      sent.push(m[1] + ' ' + JSON.stringify(body));
    }
  });
  return sent;
}

async function enter(page) {
  await login(page, 'admin', 'admin-pass');
  await page.locator('#viewSel option').first().waitFor({ state: 'attached' });
  await page.locator('#grid .tile .label').first().waitFor();
}

async function hold(page, locator, ms) {
  const box = await locator.boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  await page.waitForTimeout(ms); // the user's hold, not a wait for the page
  await page.mouse.up();
}

const pad = (page, text) => page.locator('#ptzPanel .pad button', { hasText: text });

test('the pad, keys, focus and presets steer the camera', { timeout: 240000 }, async (t) => {
  const browser = await launch();
  t.after(() => browser.close());
  const page = await openPage(browser.context, host.base);
  const sent = recordCommands(page);
  await enter(page);
  const name = await page.locator('#grid .tile').nth(0).locator('.label .name').textContent();

  await page.getByTitle('PTZ-управление выбранной камерой').click();
  assert.equal(await page.locator('#ptzTitle').textContent(), 'PTZ — ' + name);
  await waitFor(async () => !(await page.locator('#ptzControls').getAttribute('class')).includes('off'),
                'the controls enabled');
  assert.equal(await page.locator('#focusRow').isVisible(), true);
  // Presets come with the second ask when the first answer had none.
  await waitFor(async () => (await page.locator('#ptzPresets option').allTextContents())
    .includes('1. Ворота'), 'the preset list');

  // Held for 3 s: one move at once, repeated every 600 ms, one stop.
  await hold(page, pad(page, '▶'), 3000);
  await waitFor(() => sent.includes('stop {}'), 'the stop');
  const moves = sent.filter((c) => c.startsWith('move'));
  assert.ok(moves.length >= 2 && moves.length <= 6, String(moves.length));
  assert.deepEqual([...new Set(moves)], ['move {"pan":1,"tilt":0,"zoom":0,"speed":5}']);
  assert.equal(sent[sent.length - 1], 'stop {}');
  assert.equal(sent.filter((c) => c === 'stop {}').length, 1);
  await waitFor(async () => {
    const log = await host.ptzLog();
    const start = log.findIndex((l) => l.startsWith('start'));
    return start >= 0 && log.slice(start).some((l) => l.startsWith('stop'));
  }, 'a start and a stop at the camera');

  // Up and left together, then left released: tilt alone goes on.
  sent.length = 0;
  await page.locator('#ptzSpeed').fill('8');
  await pad(page, '■').focus();
  await page.keyboard.down('ArrowUp');
  await page.keyboard.down('ArrowLeft');
  await page.keyboard.up('ArrowLeft');
  await page.keyboard.up('ArrowUp');
  await waitFor(() => sent.includes('stop {}'), 'the keys\' stop');
  const keyed = [...new Set(sent)];
  assert.deepEqual(keyed, ['move {"pan":0,"tilt":1,"zoom":0,"speed":8}',
                           'move {"pan":-1,"tilt":1,"zoom":0,"speed":8}', 'stop {}']);
  assert.equal(sent.indexOf('move {"pan":0,"tilt":1,"zoom":0,"speed":8}', 2) > 0, true);

  // Focus is repeated while held and ended with direction 0.
  sent.length = 0;
  await hold(page, page.locator('#focusRow button', { hasText: '+' }), 1500);
  await waitFor(() => sent.includes('focus {"dir":0,"speed":1}'), 'the focus end');
  const focus = sent.filter((c) => c === 'focus {"dir":1,"speed":8}');
  assert.ok(focus.length >= 2, String(focus.length));
  assert.equal(sent[sent.length - 1], 'focus {"dir":0,"speed":1}');

  sent.length = 0;
  await page.getByRole('button', { name: 'Перейти' }).click();
  await waitFor(() => sent.includes('goto {"token":"1"}'),
                'the preset');
  await waitFor(async () => (await host.ptzLog()).some((l) => l.startsWith('start GotoPreset')),
                'the preset at the camera');

  await page.locator('#ptzClose').click();
  assert.equal(await page.locator('#ptzPanel').isVisible(), false);
  assert.deepEqual(page.errors, []);
});

test('a camera without PTZ says so and hides focus', { timeout: 120000 }, async (t) => {
  const browser = await launch();
  t.after(() => browser.close());
  const page = await openPage(browser.context, host.base);
  const sent = recordCommands(page);
  await enter(page);
  // The second tile of the view: a device that does not answer.
  const tile = page.locator('#grid .tile').nth(1);
  await tile.hover();
  await tile.getByRole('button', { name: 'PTZ', exact: true }).click();
  await waitFor(async () => (await page.locator('#ptzStatus').textContent())
    .endsWith('. Управление недоступно.'), 'the refusal');
  assert.equal(await page.locator('#focusRow').isVisible(), false);
  assert.match(await page.locator('#ptzControls').getAttribute('class'), /\boff\b/);
  assert.equal(await page.getByTitle('PTZ-управление выбранной камерой').isDisabled(), true);
  assert.deepEqual(await page.locator('#ptzPresets option').allTextContents(), ['Нет предустановок']);
  await page.keyboard.press('ArrowLeft');
  assert.deepEqual(sent, []);
});
