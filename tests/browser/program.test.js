// The whole program as a new user meets its web interface: the viewer itself
// (VISTORA_PROGRAM) on a display, with the web interface on over HTTPS (its
// default) and devices on the test peers, which web_test_host --peers-only
// runs and writes into the program's configuration. Chromium logs in, plays
// a view, a channel dragged from the tree, its sound, the recorded day from
// the timeline, and steers the PTZ camera.
//
// BROWSER_SHOTS names a folder for screenshots of the login screen, the live
// grid, the archive page and the phone layout; none are taken without it.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');
const { WAIT, startHost, launch, openPage, login, iconOf, tileTool, videoRunsOn, framesRunOn,
        waitFor } = require('./harness');

async function shot(page, name) {
  const dir = process.env.BROWSER_SHOTS;
  if (!dir)
    return;
  fs.mkdirSync(dir, { recursive: true });
  await page.screenshot({ path: path.join(dir, name + '.png') });
}

// The display the test runs on, or an Xvfb of its own when it has none.
async function display() {
  if (process.env.DISPLAY)
    return { name: process.env.DISPLAY, stop: async () => {} };
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x800x24', '-nolisten', 'tcp'],
                     { stdio: ['ignore', 'ignore', 'inherit', 'pipe'] });
  const exited = new Promise((resolve) => xvfb.on('exit', resolve));
  const number = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('Xvfb did not start')), WAIT);
    readline.createInterface({ input: xvfb.stdio[3] }).once('line', (line) => {
      clearTimeout(timer);
      resolve(line.trim());
    });
  });
  return { name: ':' + number, stop: async () => { xvfb.kill(); await exited; } };
}

function accepts(port) {
  return new Promise((resolve) => {
    const socket = net.connect(port, '127.0.0.1');
    socket.once('connect', () => { socket.destroy(); resolve(true); });
    socket.once('error', () => resolve(false));
  });
}

// The program on the configuration; resolves once its main window is shown
// and its web interface accepts. Every dialog it shows is declined and
// reported on its standard error (VISTORA_TEST_DIALOGS).
async function startProgram(config, tools, screen, port) {
  const program = process.env.VISTORA_PROGRAM;
  if (!program)
    throw new Error('VISTORA_PROGRAM is not set');
  const child = spawn(program, [], {
    stdio: ['ignore', 'ignore', 'pipe'],
    env: { ...process.env, VISTORA_CONFIG_DIR: config, VISTORA_TEST_DIALOGS: '1',
           DISPLAY: screen, PATH: tools + ':' + process.env.PATH, QT_QPA_PLATFORM: 'xcb' },
  });
  const run = { child, shown: [], other: '', exit: null };
  run.exited = new Promise((resolve) => child.on('exit', (code, signal) => {
    run.exit = { code, signal };
    resolve(run.exit);
  }));
  readline.createInterface({ input: child.stderr }).on('line', (line) => {
    if (line.startsWith('[vistora-test] '))
      run.shown.push(line.slice('[vistora-test] '.length));
    else
      run.other += line + '\n';
  });
  const report = () => run.shown.join('\n') + '\n' + run.other;
  try {
    await waitFor(() => {
      if (run.exit)
        throw new Error('the program ended: ' + JSON.stringify(run.exit) + '\n' + report());
      return run.shown.some((l) => l.startsWith('window MainWindow'));
    }, 'the main window');
    await waitFor(() => accepts(port), 'the web interface');
  } catch (error) {
    child.kill('SIGKILL');
    throw error;
  }
  run.report = report;
  return run;
}

// Ends the program as the system asks a service to: SIGTERM, then its end.
async function stopProgram(run) {
  if (run.exit)
    return run.exit;
  run.child.kill('SIGTERM');
  const timer = setTimeout(() => run.child.kill('SIGKILL'), WAIT);
  const exit = await run.exited;
  clearTimeout(timer);
  return exit;
}

test('a new user in the browser: live, sound, archive and PTZ', { timeout: 280000 }, async (t) => {
  // Undone last first: the browsers, the program, its display, the peers, the folder.
  const undo = [];
  t.after(async () => {
    for (const step of undo.reverse())
      await step();
  });
  const config = fs.mkdtempSync(path.join(os.tmpdir(), 'vistora-program-'));
  undo.push(() => fs.rmSync(config, { recursive: true, force: true }));
  const host = await startHost(['--peers-only', config, '--https']);
  undo.push(() => host.stop());
  const tools = (await host.ask('path', 'path ')).slice('path '.length);
  const screen = await display();
  undo.push(() => screen.stop());
  const run = await startProgram(config, tools, screen.name, host.port);
  undo.push(() => stopProgram(run));

  const browser = await launch({ ignoreHTTPSErrors: true });
  undo.push(() => browser.close());
  const page = await openPage(browser.context, host.base);
  const audio = [];
  page.on('websocket', (ws) => {
    if (!ws.url().includes('/api/ws/audio?'))
      return;
    const entry = { binary: 0 };
    ws.on('framereceived', (frame) => { if (typeof frame.payload !== 'string') ++entry.binary; });
    audio.push(entry);
  });
  await page.locator('#login').waitFor({ state: 'visible' });
  await shot(page, 'login');

  // A view of the desktop's plays: H.264 as video, HEVC as frames.
  await login(page, 'admin', 'admin-pass');
  await page.locator('#app').waitFor({ state: 'visible' });
  await page.locator('#viewSel option').first().waitFor({ state: 'attached' });
  await page.locator('#viewSel').selectOption({ label: 'Улица' });
  await videoRunsOn(page, 0);
  await framesRunOn(page, 1);

  // A channel dragged from the tree onto a free tile plays.
  await page.locator('#tree .row', { hasText: 'Вход' }).dragTo(page.locator('#grid .tile').nth(2));
  await framesRunOn(page, 2);

  // Sound of the H.264 camera.
  await (await tileTool(page, 0, 'Включить звук')).click();
  assert.equal(await iconOf(await tileTool(page, 0, 'Выключить звук')), 'sound-on');
  await waitFor(() => audio.length === 1 && audio[0].binary >= 3, 'sound on its socket');
  assert.ok(page.sockets.every((u) => u.startsWith('wss://127.0.0.1:' + host.port + '/')),
            page.sockets.join(' '));

  // The PTZ camera on the last tile (a drop rebuilds the grid: every tile
  // starts again, the sound goes on); the pad held moves it, the release
  // stops it.
  await page.locator('#tree .row', { hasText: 'Поворотная' }).dragTo(page.locator('#grid .tile').nth(3));
  await videoRunsOn(page, 0);
  await framesRunOn(page, 1);
  await framesRunOn(page, 2);
  assert.equal(await iconOf(await tileTool(page, 0, 'Выключить звук')), 'sound-on');
  await page.mouse.move(0, 0);
  await shot(page, 'live');
  const tile = page.locator('#grid .tile').nth(3);
  await tile.hover();
  await tile.getByRole('button', { name: 'PTZ', exact: true }).click();
  const controls = page.locator('#ptzControls');
  await waitFor(async () => !(await controls.getAttribute('class')).includes('off'), 'the PTZ pad');
  const right = page.locator('#ptzPanel .pad button', { hasText: '▶' });
  const box = await right.boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  await waitFor(async () => (await host.ptzLog()).some((l) => l.startsWith('start')), 'the move');
  await page.mouse.up();
  await waitFor(async () => {
    const log = await host.ptzLog();
    const start = log.findIndex((l) => l.startsWith('start'));
    return log.slice(start).some((l) => l.startsWith('stop'));
  }, 'the stop at the camera');
  await page.locator('#ptzClose').click();

  // The recorded day on the recording service: a click on the timeline plays from there.
  await page.getByRole('button', { name: 'Архив' }).click();
  await page.locator('#archSrc').selectOption('server');
  await page.locator('#archDate').fill('2026-03-02');
  await page.locator('#tree .row', { hasText: 'Hall' }).click();
  await page.locator('#tree .row', { hasText: '1. Cam 1' }).click();
  await waitFor(async () => (await page.locator('#archStatus').textContent()) === 'Отрезков: 2',
                'the recorded day');
  const archive = () => page.sockets.filter((u) => u.includes('/api/ws/archive?'));
  await waitFor(() => archive().length >= 1, 'the automatic start');
  const since = archive().length;
  const line = await page.locator('#timeline').boundingBox();
  // 09:30 on the whole day's scale, inside the morning's recording.
  await page.mouse.click(line.x + line.width * (9.5 / 24), line.y + line.height / 2);
  const from = await waitFor(() => archive().slice(since)
    .map((u) => new URL(u).searchParams.get('from'))[0], 'the clicked start');
  const second = (s) => s.slice(11).split(':').reduce((a, v) => a * 60 + Number(v), 0);
  assert.ok(Math.abs(second(from) - 9.5 * 3600) <= 120, from);
  const played = () => page.locator('#archPlayer video').evaluate((v) => v.currentTime);
  await waitFor(async () => (await page.locator('#archPlayer video').count()) === 1 &&
                (await played()) > 1, 'the recording to play');
  // The time shown follows the playing: the start plus the video's own time
  // (hh:mm:ss compares as text).
  await waitFor(async () => (await page.locator('#archTime').textContent()) > from.slice(11),
                'the time to advance');
  await page.mouse.move(0, 0);
  await shot(page, 'archive');
  // The recording service's clip (20 s) played out: the stream's end says so,
  // and the page opens no other stream of it.
  const opened = archive().length;
  await waitFor(async () => (await page.locator('#archMsg').textContent()) === 'Конец записи',
                'the end of the recording');
  assert.equal(archive().length, opened);
  assert.deepEqual(page.errors, []);

  // A phone: the same user, the grid in two by two.
  const phone = await launch({ ignoreHTTPSErrors: true, viewport: { width: 390, height: 844 },
                               isMobile: true, hasTouch: true, deviceScaleFactor: 2 });
  undo.push(() => phone.close());
  const small = await openPage(phone.context, host.base);
  await login(small, 'admin', 'admin-pass');
  await small.locator('#viewSel option').first().waitFor({ state: 'attached' });
  await small.locator('#viewSel').selectOption({ label: 'Улица' });
  assert.equal(await small.locator('#layoutSel').inputValue(), '2x2');
  await videoRunsOn(small, 0);
  await framesRunOn(small, 1);
  await shot(small, 'phone');
  assert.deepEqual(small.errors, []);

  // The program ends when asked, having shown no dialog on the way.
  await browser.close();
  await phone.close();
  const exit = await stopProgram(run);
  assert.deepEqual(exit, { code: null, signal: 'SIGTERM' }, run.report());
  assert.deepEqual(run.shown.filter((l) => l.startsWith('dialog')), [], run.report());
});
