// The browser client's start: shared helpers and state, the JSON calls,
// login, pages and the wiring of the controls. The other scripts (tree,
// grid, player, archive, ptz) load after this one and share its globals;
// everything starts once they are all in. Everything that comes from
// devices or users goes into the page as text, never as markup.
'use strict';

const R = window.Rules;
const enc = encodeURIComponent;
const phoneQuery = window.matchMedia('(max-width: 760px)');
const $ = function (id) { return document.getElementById(id); };

function phone() {
  return phoneQuery.matches;
}

function el(tag, cls, text) {
  const e = document.createElement(tag);
  if (cls)
    e.className = cls;
  if (text !== undefined)
    e.textContent = text;
  return e;
}

function show(e, on) {
  e.classList.toggle('hidden', !on);
}

// Icons as SVG in the text's colour, so that they need no emoji font.
const ICONS = {
  sound: [['solid', 'M4 9h4l5-4v14l-5-4H4z']],
  'sound-on': [['solid', 'M4 9h4l5-4v14l-5-4H4z'], ['', 'M16 8.5a5 5 0 0 1 0 7'],
               ['', 'M18.5 5.5a9 9 0 0 1 0 13']],
  full: [['', 'M4 9V4h5M15 4h5v5M20 15v5h-5M9 20H4v-5']],
  folder: [['', 'M3 6.5h6l2 2h10v10.5H3z']],
  plus: [['', 'M12 5v14M5 12h14']],
};

function icon(name) {
  const ns = 'http://www.w3.org/2000/svg';
  const svg = document.createElementNS(ns, 'svg');
  svg.setAttribute('class', 'glyph');
  svg.setAttribute('viewBox', '0 0 24 24');
  svg.setAttribute('aria-hidden', 'true');
  svg.setAttribute('data-icon', name);
  ICONS[name].forEach(function (part) {
    const path = document.createElementNS(ns, 'path');
    if (part[0])
      path.setAttribute('class', part[0]);
    path.setAttribute('d', part[1]);
    svg.appendChild(path);
  });
  return svg;
}

// ---- state ----

const S = {
  user: '',
  tree: null,
  cams: {},
  devices: {},
  views: [],
  layouts: [],
  layout: null,
  cells: [],
  streams: [],
  players: [],
  tiles: [],
  quality: [],
  selected: 0,
  maximized: -1,
  expanded: new Set(),
  collapsedGroups: new Set(),
  page: 'live',
  gridGen: 0,
  enterGen: 0,
};

const A = {
  cam: '',     // the stored archive channel
  shown: '',   // the channel whose day is on the timeline ('' when refused)
  date: '',
  segments: [],
  start: null,
  player: null,
  winStart: 0,
  span: R.DAY,
  paused: false,
  src: 'device',
  req: 0,
};

const snd = { cam: '', q: 'main', ws: null, ctx: null, next: 0, rate: 16000, started: false };
const P = { cam: '', timer: 0, move: null, keys: { pan: 0, tilt: 0, zoom: 0 }, retry: 0 };

function stateKey() {
  return 'zorare.web.' + S.user;
}

function readStored() {
  try {
    return R.readState(window.localStorage.getItem(stateKey()));
  } catch (e) {
    return {};
  }
}

function store() {
  const value = {
    view: $('viewSel').value,
    layout: S.layout ? S.layout.name : '',
    cells: S.cells,
    streams: S.streams,
    expanded: Array.from(S.expanded),
    archCam: A.cam,
    archSrc: A.src,
  };
  try {
    window.localStorage.setItem(stateKey(), JSON.stringify(value));
  } catch (e) {
    // a full or refused storage only loses the remembered grid
  }
}

// ---- calls ----

function ApiError(message, status, data) {
  this.message = message;
  this.status = status;
  this.data = data || {};
}

async function api(path, body) {
  // A 401 to a call made before the last login or logout speaks of a session
  // already left: it must not take the next user back to the login screen.
  const gen = S.enterGen;
  const options = { credentials: 'same-origin', cache: 'no-store' };
  if (body !== undefined) {
    options.method = 'POST';
    options.headers = { 'Content-Type': 'application/json' };
    options.body = JSON.stringify(body);
  }
  let reply;
  try {
    reply = await fetch(path, options);
  } catch (e) {
    throw new ApiError(e && e.message ? e.message : String(e), 0);
  }
  let data = {};
  try {
    const text = await reply.text();
    data = text ? JSON.parse(text) : {};
  } catch (e) {
    data = {};
  }
  if (!data || typeof data !== 'object')
    data = {};
  if (reply.status === 401 && path !== '/api/login') {
    if (gen === S.enterGen)
      showLogin();
    throw new ApiError(data.error || 'HTTP 401', 401, data);
  }
  if (!reply.ok)
    throw new ApiError(data.error || 'HTTP ' + reply.status, reply.status, data);
  return data;
}

function wsUrl(path) {
  return (location.protocol === 'https:' ? 'wss:' : 'ws:') + '//' + location.host + path;
}

// ---- login ----

function showLoginError(text) {
  $('loginError').textContent = text;
  show($('loginError'), !!text);
}

function stopAllMedia() {
  stopTilePlayers();
  stopArchivePlayer();
  soundStop();
}

function showLogin() {
  ++S.enterGen;
  closePtz();
  closeDrawer();
  show($('app'), false);
  show($('login'), true);
  stopAllMedia();
  // Not away from a field the user (or a password manager) has begun to
  // fill meanwhile: the keys typed would land in the wrong one.
  setTimeout(function () {
    if (!$('login').contains(document.activeElement))
      $('loginUser').focus();
  }, 50);
}

async function startUp() {
  try {
    const answer = await api('/api/state');
    enter(answer);
    return;
  } catch (e) {
    if (e.status === 503)
      showLoginError(e.data.error || 'Сервер недоступен');
  }
  showLogin();
}

async function login(event) {
  event.preventDefault();
  showLoginError('');
  try {
    const answer = await api('/api/login', {
      user: $('loginUser').value,
      password: $('loginPass').value,
    });
    $('loginPass').value = '';
    enter(answer);
  } catch (e) {
    showLoginError(e.message);
  }
}

async function logout() {
  try {
    await api('/api/logout', {});
  } catch (e) {
    // the session may be gone already
  }
  showLogin();
}

async function enter(answer) {
  const gen = ++S.enterGen;
  S.user = answer.user || '';
  $('userLabel').textContent = S.user + ' · ' + (answer.roleTitle || '');
  show($('login'), false);
  show($('app'), true);
  showPage('live', false);
  S.tree = { groups: [], devices: [] };
  S.cams = {};
  S.devices = {};
  S.views = [];
  S.layouts = [];
  S.selected = 0;
  S.maximized = -1;
  S.expanded = new Set();
  S.collapsedGroups = new Set();
  S.layout = null;
  S.cells = [];
  S.streams = [];
  S.tiles = [];
  $('grid').textContent = '';
  $('tree').textContent = '';
  A.cam = '';
  A.shown = '';
  A.segments = [];
  A.start = null;
  $('archName').textContent = 'Выберите камеру в списке';
  setArchiveMessage('Выберите камеру и время на шкале');
  setArchiveStatus('');
  show($('treeError'), false);
  let tree;
  let views;
  try {
    const answers = await Promise.all([api('/api/tree'), api('/api/views')]);
    tree = answers[0];
    views = answers[1];
  } catch (e) {
    if (gen === S.enterGen && e.status !== 401) {
      $('treeError').textContent = 'Не удалось загрузить список камер: ' + e.message;
      show($('treeError'), true);
      $('tree').textContent = '';
    }
    return;
  }
  if (gen !== S.enterGen)
    return;
  show($('archSrc'), tree.recorder !== false);
  A.src = 'device';
  S.tree = tree;
  (tree.devices || []).forEach(function (d) {
    S.devices[d.id] = d;
    (d.channels || []).forEach(function (c) {
      c.device = d;
      S.cams[c.id] = c;
    });
  });
  S.views = views.views || [];
  S.layouts = views.layouts || [];
  const stored = readStored();
  if (Array.isArray(stored.expanded))
    stored.expanded.forEach(function (id) { S.expanded.add(String(id)); });
  fillLists();
  let choice = '__own';
  const known = function (id) { return S.views.some(function (v) { return v.id === id; }); };
  if (stored.view === '__own' || known(stored.view))
    choice = stored.view;
  else if (known(views.current))
    choice = views.current;
  else if (S.views.length)
    choice = S.views[0].id;
  $('viewSel').value = choice;
  if (choice === '__own' && Array.isArray(stored.cells)) {
    const layout = typeof stored.layout === 'string' && stored.layout
      ? stored.layout : (phone() ? '1x1' : '2x2');
    applyLayout(layout, stored.cells, Array.isArray(stored.streams) ? stored.streams : []);
  } else {
    applyView(choice);
  }
  drawTree();
  if (stored.archCam && S.cams[stored.archCam])
    A.cam = stored.archCam;
  if ((stored.archSrc === 'server' || stored.archSrc === 'device') && tree.recorder !== false)
    A.src = stored.archSrc;
  $('archSrc').value = A.src;
}

function fillLists() {
  const viewSel = $('viewSel');
  viewSel.textContent = '';
  S.views.forEach(function (v) {
    const o = el('option', '', v.name);
    o.value = v.id;
    viewSel.appendChild(o);
  });
  const own = el('option', '', 'Свой (только в браузере)');
  own.value = '__own';
  viewSel.appendChild(own);
  const layoutSel = $('layoutSel');
  layoutSel.textContent = '';
  S.layouts.forEach(function (l) {
    const o = el('option', '', l.name + ' (' + l.cells.length + ')');
    o.value = l.name;
    layoutSel.appendChild(o);
  });
}

// ---- pages, drawer, full screen ----

function openDrawer() {
  $('app').classList.add('drawer');
}

function closeDrawer() {
  $('app').classList.remove('drawer');
}

function showPage(page, act) {
  S.page = page;
  $('tabLive').classList.toggle('active', page === 'live');
  $('tabArchive').classList.toggle('active', page === 'archive');
  show($('livePage'), page === 'live');
  show($('archivePage'), page === 'archive');
  if (!act)
    return;
  closePtz();
  if (page === 'live') {
    stopArchivePlayer();
    buildGrid();
  } else {
    stopTilePlayers();
    soundStop();
    openArchivePage();
  }
}

function fullScreen(target, video) {
  const d = document;
  if (d.fullscreenElement || d.webkitFullscreenElement) {
    (d.exitFullscreen || d.webkitExitFullscreen).call(d);
    return;
  }
  if (target.requestFullscreen) {
    const p = target.requestFullscreen();
    if (p && p.catch)
      p.catch(function () { /* refused */ });
  } else if (target.webkitRequestFullscreen) {
    target.webkitRequestFullscreen();
  } else {
    const v = video();
    if (v && v.webkitEnterFullscreen)
      v.webkitEnterFullscreen();
  }
}

// ---- wiring ----

function wire() {
  $('loginForm').addEventListener('submit', login);
  $('logoutBtn').addEventListener('click', logout);
  $('menuBtn').addEventListener('click', function () { $('app').classList.toggle('drawer'); });
  $('shade').addEventListener('click', closeDrawer);
  $('search').addEventListener('input', drawTree);
  $('tabLive').addEventListener('click', function () { showPage('live', true); });
  $('tabArchive').addEventListener('click', function () { showPage('archive', true); });
  $('viewSel').addEventListener('change', function () {
    if ($('viewSel').value !== '__own')
      applyView($('viewSel').value);
    store();
  });
  $('layoutSel').addEventListener('change', function () {
    applyLayout($('layoutSel').value, S.cells, S.streams);
    markOwn();
  });
  $('ptzBtn').addEventListener('click', function () {
    const id = S.cells[S.selected];
    if (id)
      openPtz(id);
  });
  $('fullBtn').appendChild(icon('full'));
  $('archFull').appendChild(icon('full'));
  $('fullBtn').addEventListener('click', function () {
    fullScreen($('grid'), function () {
      const tile = S.tiles[S.maximized >= 0 ? S.maximized : S.selected];
      return tile ? tile.querySelector('video') : null;
    });
  });
  $('archFull').addEventListener('click', function () {
    fullScreen($('archPlayer'), function () { return $('archPlayer').querySelector('video'); });
  });
  $('archSrc').addEventListener('change', function () {
    A.src = $('archSrc').value === 'server' ? 'server' : 'device';
    store();
    const id = A.shown || A.cam;
    if (id)
      openArchiveChannel(id);
  });
  $('archDate').addEventListener('change', loadDay);
  $('dayPrev').addEventListener('click', function () { shiftDay(-1); });
  $('dayNext').addEventListener('click', function () { shiftDay(1); });
  $('back30').addEventListener('click', function () { jump(-30); });
  $('fwd30').addEventListener('click', function () { jump(30); });
  $('playPause').addEventListener('click', togglePause);
  $('archResume').addEventListener('click', resumeArchive);
  $('zoomIn').addEventListener('click', function () { zoom(true); });
  $('zoomOut').addEventListener('click', function () { zoom(false); });
  timelineInput();
  ptzButtons();
  ptzKeys();
  let resizeTimer = 0;
  window.addEventListener('resize', function () {
    drawTimeline();
    clearTimeout(resizeTimer);
    resizeTimer = setTimeout(function () {
      if (S.page === 'live' && !$('app').classList.contains('hidden'))
        buildGrid();
    }, 600);
  });
  setInterval(function () {
    $('clock').textContent = new Date().toLocaleString('ru-RU', { dateStyle: 'short',
                                                                  timeStyle: 'medium' });
    const pos = position();
    $('archTime').textContent = pos === null ? '--:--:--' : R.clock(pos);
    if (S.page === 'archive')
      drawTimeline();
  }, 500);
}

document.addEventListener('DOMContentLoaded', function () {
  wire();
  startUp();
});
