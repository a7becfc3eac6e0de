// Shared pieces of the browser tests: the web test host as a child process
// and Debian's chromium through playwright-core.
'use strict';

const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');
const { chromium } = require('playwright-core');

// Generous: the machine may be busy with the whole suite.
const WAIT = 30000;

// Starts web_test_host; resolves once it listens.
function startHost(args = []) {
  const program = process.env.WEB_TEST_HOST;
  if (!program)
    throw new Error('WEB_TEST_HOST is not set');
  const child = spawn(program, args, { stdio: ['pipe', 'pipe', 'inherit'],
                                       env: { ...process.env, QT_QPA_PLATFORM: 'offscreen' } });
  const lines = readline.createInterface({ input: child.stdout });
  const waiting = [];
  const exited = new Promise((resolve) => child.on('exit', resolve));
  lines.on('line', (line) => {
    const next = waiting.findIndex((w) => line.startsWith(w.prefix));
    if (next >= 0)
      waiting.splice(next, 1)[0].resolve(line);
  });
  const expect = (prefix) => new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('host: no "' + prefix + '" line')), WAIT);
    waiting.push({ prefix, resolve: (line) => { clearTimeout(timer); resolve(line); } });
  });
  const host = {
    port: 0,
    base: '',
    // Sends a command line; resolves with the answer line that starts with prefix.
    async ask(command, prefix) {
      const answer = expect(prefix);
      child.stdin.write(command + '\n');
      return answer;
    },
    async ptzLog() {
      const line = await host.ask('ptzlog', 'ptzlog ');
      return JSON.parse(line.slice('ptzlog '.length));
    },
    async stop() {
      child.stdin.end();
      await exited;
    },
  };
  return expect('web ').then((line) => {
    host.port = Number(line.split(' ')[1]);
    host.base = (args.includes('--https') ? 'https' : 'http') + '://127.0.0.1:' + host.port;
    return host;
  }, (error) => {
    child.kill();
    throw error;
  });
}

// A fresh chromium profile; options go to the browser context.
async function launch(options = {}) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'vistora-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
           '--disable-background-networking', '--disable-component-update', '--disable-sync'],
    viewport: { width: 1280, height: 800 },
    ...options,
  });
  context.setDefaultTimeout(WAIT);
  const close = async () => {
    await context.close();
    fs.rmSync(profile, { recursive: true, force: true });
  };
  return { context, close };
}

// A page that records the WebSocket addresses it opens and the errors it shows.
async function openPage(context, base) {
  const page = context.pages()[0] || await context.newPage();
  page.sockets = [];
  page.errors = [];
  page.on('websocket', (ws) => page.sockets.push(ws.url()));
  page.on('pageerror', (error) => page.errors.push(String(error)));
  await page.goto(base + '/');
  return page;
}

// A test host of its own (hostArgs) and a fresh browser on its page, both
// ended with the test.
async function stand(t, hostArgs = []) {
  const host = await startHost(hostArgs);
  const browser = await launch();
  t.after(async () => {
    await browser.close();
    await host.stop();
  });
  const page = await openPage(browser.context, host.base);
  return { host, browser, page };
}

// Fills the login form and sends it; resolves with the server's answer, so
// that a login that got none fails as such rather than as a page that stays
// on the login screen.
async function login(page, user, password) {
  await page.locator('#loginUser').fill(user);
  await page.locator('#loginPass').fill(password);
  const answer = page.waitForResponse(
    (r) => new URL(r.url()).pathname === '/api/login' && r.request().method() === 'POST');
  await page.getByRole('button', { name: 'Войти' }).click();
  return answer;
}

// The texts of the tree rows as shown, top to bottom, an icon as its name
// in brackets.
function treeTexts(page) {
  return page.locator('#tree .row').evaluateAll((rows) => rows.map((r) => {
    const copy = r.cloneNode(true);
    copy.querySelectorAll('svg').forEach((svg) => svg.replaceWith('[' + svg.getAttribute('data-icon') + ']'));
    return copy.textContent;
  }));
}

// The name of the icon a button shows ('' without one).
async function iconOf(locator) {
  return (await locator.locator('svg').getAttribute('data-icon')) || '';
}

// The names on the grid's tiles ('' for a free tile), in tile order.
function tileNames(page) {
  return page.locator('#grid .tile').evaluateAll((tiles) => tiles.map((t) => {
    const name = t.querySelector('.label .name');
    return name ? name.textContent : '';
  }));
}

// What a tile plays: its video (shown, and how far it has played) and its
// frames (shown, the picture's address and width).
function tileState(page, index) {
  return page.locator('#grid .tile').nth(index).evaluate((tile) => {
    const video = tile.querySelector('video');
    const img = tile.querySelector('img');
    return {
      video: !!video && !video.classList.contains('hidden'),
      time: video ? video.currentTime : 0,
      frames: !!img && !img.classList.contains('hidden'),
      src: img ? img.getAttribute('src') || '' : '',
      width: img ? img.naturalWidth : 0,
    };
  });
}

// A tile's tool button: the tools show while the pointer is over the tile.
async function tileTool(page, index, title) {
  const tile = page.locator('#grid .tile').nth(index);
  await tile.hover();
  return tile.getByTitle(title);
}

// The video of the tile at index starts and runs on, without frames.
async function videoRunsOn(page, index = 0) {
  const started = await waitFor(async () => {
    const s = await tileState(page, index);
    return s.video && s.time > 0 ? s : null;
  }, 'the video of tile ' + index + ' to play');
  assert.equal(started.frames, false);
  await waitFor(async () => (await tileState(page, index)).time > started.time + 0.5,
                'the video of tile ' + index + ' to advance');
}

// Frames come on the tile at index and the next one follows; the first one's state.
async function framesRunOn(page, index) {
  const first = await waitFor(async () => {
    const s = await tileState(page, index);
    return s.frames && s.src.startsWith('blob:') && s.width > 0 ? s : null;
  }, 'a frame on tile ' + index);
  await waitFor(async () => (await tileState(page, index)).src !== first.src,
                'the next frame on tile ' + index);
  return first;
}

// timeout: for what takes longer than a page's steps (a recording playing out).
async function waitFor(predicate, what, timeout = WAIT) {
  const until = Date.now() + timeout;
  for (;;) {
    const value = await predicate();
    if (value)
      return value;
    if (Date.now() > until)
      throw new Error('timed out waiting for ' + what);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

module.exports = { WAIT, startHost, launch, openPage, stand, login, treeTexts, iconOf, tileNames,
                   tileState, tileTool, videoRunsOn, framesRunOn, waitFor };
