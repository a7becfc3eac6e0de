// The browser client: login, camera tree, live grid, stream player, sound,
// archive page with its timeline, and PTZ. Everything that comes from devices
// or users goes into the page as text, never as markup.
(function () {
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
    setTimeout(function () { $('loginUser').focus(); }, 50);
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

  // ---- tree ----

  function drawTree() {
    const rows = R.treeRows(S.tree, $('search').value, S.expanded, S.collapsedGroups);
    const box = $('tree');
    box.textContent = '';
    rows.forEach(function (r) { box.appendChild(treeRow(r)); });
  }

  function rowBase(mark, text) {
    const row = el('div', 'row');
    row.appendChild(el('span', 'mark', mark));
    return { row: row, name: el('span', 'name', text) };
  }

  function treeRow(r) {
    const wrap = el('div', 'node');
    if (r.type === 'group') {
      const b = rowBase(r.open ? '▾' : '▸', r.text);
      b.row.classList.add('group');
      b.row.appendChild(el('span', 'icon', '📁'));
      b.row.appendChild(b.name);
      b.row.addEventListener('click', function () {
        if (S.collapsedGroups.has(r.group.id))
          S.collapsedGroups.delete(r.group.id);
        else
          S.collapsedGroups.add(r.group.id);
        drawTree();
      });
      wrap.appendChild(b.row);
      if (r.open) {
        const kids = el('div', 'children');
        r.children.forEach(function (c) { kids.appendChild(treeRow(c)); });
        wrap.appendChild(kids);
      }
      return wrap;
    }
    const b = rowBase(r.several ? (r.open ? '▾' : '▸') : '', r.text);
    b.row.classList.add('device');
    b.row.classList.toggle('dim', r.dim);
    b.row.appendChild(el('span', r.online ? 'dot on' : 'dot'));
    b.row.appendChild(b.name);
    wrap.appendChild(b.row);
    if (!r.several) {
      if (r.channel)
        channelBehaviour(b.row, r.channel);
      return wrap;
    }
    b.row.addEventListener('click', function () {
      if (S.expanded.has(r.device.id))
        S.expanded.delete(r.device.id);
      else
        S.expanded.add(r.device.id);
      store();
      drawTree();
    });
    b.row.addEventListener('dblclick', function () { fillFromDevice(r.device.id); });
    if (r.open) {
      const kids = el('div', 'children');
      r.channels.forEach(function (c) {
        const row = el('div', 'row channel');
        row.classList.toggle('dim', r.dim);
        row.appendChild(el('span', 'cam-mark', '●'));
        row.appendChild(el('span', 'name', c.label));
        channelBehaviour(row, c);
        kids.appendChild(row);
      });
      wrap.appendChild(kids);
    }
    return wrap;
  }

  function channelBehaviour(row, cam) {
    row.draggable = true;
    row.dataset.cam = cam.id;
    row.addEventListener('dragstart', function (e) {
      e.dataTransfer.setData('text/cam', cam.id);
      e.dataTransfer.effectAllowed = 'copy';
    });
    row.addEventListener('click', function () { channelClicked(cam.id); });
  }

  function channelClicked(id) {
    if (S.page === 'archive') {
      openArchiveChannel(id);
      closeDrawer();
      return;
    }
    let index = S.selected;
    if (S.cells[index] !== '') {
      index = S.cells.indexOf('');
      if (index < 0)
        index = S.selected;
    }
    assign(index, id);
    closeDrawer();
  }

  // ---- grid ----

  function layoutByName(name) {
    return S.layouts.find(function (l) { return l.name === name; }) || null;
  }

  function applyView(id) {
    const view = S.views.find(function (v) { return v.id === id; });
    if (!view) {
      applyLayout(phone() ? '1x1' : '2x2', [], []);
      return;
    }
    const name = R.phoneLayoutName(layoutByName(view.layout) || { name: view.layout, cells: [] }, phone());
    applyLayout(name, (view.cells || []).slice(), (view.streams || []).slice());
  }

  function applyLayout(name, cells, streams) {
    let layout = layoutByName(name) || S.layouts[0];
    if (!layout)
      layout = { name: '1x1', cols: 1, rows: 1, cells: [[0, 0, 1, 1]] };
    S.layout = layout;
    $('layoutSel').value = layout.name;
    S.cells = layout.cells.map(function (_, i) {
      const id = typeof cells[i] === 'string' ? cells[i] : '';
      const cam = S.cams[id];
      return cam && cam.live !== false ? id : '';
    });
    S.streams = layout.cells.map(function (_, i) {
      const s = Number(streams[i]);
      return s === 1 || s === 2 ? s : 0;
    });
    S.maximized = -1;
    if (S.selected >= layout.cells.length)
      S.selected = 0;
    buildGrid();
  }

  function stopTilePlayers() {
    ++S.gridGen;
    S.players.forEach(function (p) { if (p) p.destroy(); });
    S.players = [];
  }

  function buildGrid() {
    stopTilePlayers();
    const grid = $('grid');
    grid.textContent = '';
    S.tiles = [];
    S.quality = [];
    const layout = S.layout;
    if (!layout)
      return;
    const single = S.maximized >= 0 && S.maximized < layout.cells.length;
    grid.style.gridTemplateColumns = 'repeat(' + (single ? 1 : layout.cols) + ', minmax(0, 1fr))';
    grid.style.gridTemplateRows = 'repeat(' + (single ? 1 : layout.rows) + ', minmax(0, 1fr))';
    layout.cells.forEach(function (rect, i) {
      if (single && i !== S.maximized)
        return;
      const tile = makeTile(i);
      if (single) {
        tile.style.gridRow = '1';
        tile.style.gridColumn = '1';
      } else {
        tile.style.gridRow = (rect[1] + 1) + ' / span ' + rect[3];
        tile.style.gridColumn = (rect[0] + 1) + ' / span ' + rect[2];
      }
      S.tiles[i] = tile;
      grid.appendChild(tile);
    });
    if (snd.cam && S.cells.indexOf(snd.cam) < 0)
      soundStop();
    refreshSoundButtons();
    updatePtzButton();
    const gen = S.gridGen;
    window.requestAnimationFrame(function () {
      if (gen === S.gridGen && S.page === 'live')
        startTilePlayers();
    });
  }

  function tileQuality(i) {
    const tile = S.tiles[i];
    const height = tile ? tile.getBoundingClientRect().height : 0;
    return R.streamFor(S.cams[S.cells[i]] || null, S.streams[i], S.maximized === i, height,
                       window.devicePixelRatio || 1, phone());
  }

  function startTilePlayers() {
    S.tiles.forEach(function (tile, i) {
      const id = S.cells[i];
      if (!tile || !id)
        return;
      const q = tileQuality(i);
      S.quality[i] = q;
      const msg = tile.querySelector('.msg');
      S.players[i] = new Player(tile, {
        url: '/api/ws/live?cam=' + enc(id) + '&q=' + q,
        frames: '/api/frame?cam=' + enc(id) + '&q=' + q,
        live: true,
        status: function (text) { msg.textContent = text; },
      });
    });
  }

  function tool(text, title, onClick) {
    const b = el('button', '', text);
    b.type = 'button';
    if (title)
      b.title = title;
    b.addEventListener('click', function (e) {
      e.stopPropagation();
      onClick(b);
    });
    return b;
  }

  function makeTile(i) {
    const tile = el('div', 'tile');
    tile.dataset.index = String(i);
    tile.classList.toggle('selected', i === S.selected);
    const id = S.cells[i];
    const cam = S.cams[id];
    if (cam) {
      const label = el('div', 'label');
      label.appendChild(el('span', 'dot'));
      label.appendChild(el('span', 'name', cam.name));
      tile.appendChild(label);
      const tools = el('div', 'tools');
      tools.addEventListener('dblclick', function (e) { e.stopPropagation(); });
      tools.appendChild(tool(['Авто', 'HD', 'SD'][S.streams[i]] || 'Авто',
                             'Поток: авто / основной / дополнительный', function () {
        S.streams[i] = (S.streams[i] + 1) % 3;
        markOwn();
        buildGrid();
      }));
      const sound = tool('🔈', 'Включить звук', function () {
        selectTile(i);
        if (snd.cam === id)
          soundStop();
        else
          soundStart(id, S.quality[i] || tileQuality(i));
      });
      sound.classList.add('snd');
      sound.dataset.cam = id;
      tools.appendChild(sound);
      if (cam.ptz !== 0) {
        tools.appendChild(tool('PTZ', '', function () {
          selectTile(i);
          openPtz(id);
        }));
      }
      tools.appendChild(tool('✕', 'Убрать из плитки', function () {
        S.cells[i] = '';
        S.streams[i] = 0;
        markOwn();
        buildGrid();
      }));
      tile.appendChild(tools);
    } else {
      const free = el('div', 'free');
      free.appendChild(el('div', 'plus', '＋'));
      free.appendChild(el('div', 'free-text', phone() ? 'Выберите камеру в списке ☰'
                                                     : 'Перетащите камеру или выберите в списке'));
      tile.appendChild(free);
    }
    tile.appendChild(el('div', 'msg'));
    tile.addEventListener('click', function () { selectTile(i); });
    tile.addEventListener('dblclick', function () {
      S.maximized = S.maximized === i ? -1 : i;
      buildGrid();
    });
    tile.addEventListener('dragover', function (e) {
      if (Array.prototype.indexOf.call(e.dataTransfer.types, 'text/cam') < 0)
        return;
      e.preventDefault();
      e.dataTransfer.dropEffect = 'copy';
      tile.classList.add('drop');
    });
    tile.addEventListener('dragleave', function () { tile.classList.remove('drop'); });
    tile.addEventListener('drop', function (e) {
      e.preventDefault();
      tile.classList.remove('drop');
      assign(i, e.dataTransfer.getData('text/cam'));
    });
    return tile;
  }

  function selectTile(i) {
    S.selected = i;
    S.tiles.forEach(function (t, k) { if (t) t.classList.toggle('selected', k === i); });
    updatePtzButton();
    const id = S.cells[i];
    const cam = S.cams[id];
    if (!$('ptzPanel').classList.contains('hidden') && cam && cam.ptz !== 0 && id !== P.cam)
      openPtz(id);
  }

  function updatePtzButton() {
    const cam = S.cams[S.cells[S.selected]];
    $('ptzBtn').disabled = !(cam && cam.ptz !== 0);
  }

  function assign(i, id) {
    const cam = S.cams[id];
    if (i < 0 || i >= S.cells.length || !cam || cam.live === false)
      return;
    S.cells[i] = id;
    S.streams[i] = 0;
    S.selected = i;
    markOwn();
    buildGrid();
  }

  function markOwn() {
    $('viewSel').value = '__own';
    store();
  }

  function fillFromDevice(deviceId) {
    const device = S.devices[deviceId];
    if (!device)
      return;
    const channels = (device.channels || []).filter(function (c) { return c.live !== false; });
    const layout = R.fillLayout(S.layouts, S.layout, channels.length, phone());
    applyLayout(layout ? layout.name : '', channels.map(function (c) { return c.id; }), []);
    markOwn();
    closeDrawer();
  }

  // ---- player ----

  function Player(host, options) {
    this.host = host;
    this.o = options;
    this.stopped = false;
    this.ws = null;
    this.retryTimer = 0;
    this.frameTimer = 0;
    this.msUrl = '';
    this.frameUrl = '';
    this.frames = false;
    this.video = document.createElement('video');
    this.video.muted = true;
    this.video.autoplay = true;
    this.video.playsInline = true;
    this.video.setAttribute('playsinline', '');
    this.video.disableRemotePlayback = true;
    this.video.classList.add('hidden');
    this.img = document.createElement('img');
    this.img.alt = '';
    this.img.classList.add('hidden');
    host.insertBefore(this.img, host.firstChild);
    host.insertBefore(this.video, host.firstChild);
    const self = this;
    this.watchTimer = setInterval(function () { self.watch(); }, 5000);
    this.start();
  }

  Player.prototype.status = function (text) {
    if (!this.stopped)
      this.o.status(text);
  };

  Player.prototype.closeSocket = function () {
    const ws = this.ws;
    this.ws = null;
    if (ws) {
      ws.onmessage = null;
      ws.onclose = null;
      try { ws.close(); } catch (e) { /* already closed */ }
    }
  };

  Player.prototype.detachMedia = function () {
    this.ms = null;
    this.sb = null;
    this.queue = [];
    this.video.removeAttribute('src');
    try { this.video.load(); } catch (e) { /* nothing attached */ }
    if (this.msUrl) {
      URL.revokeObjectURL(this.msUrl);
      this.msUrl = '';
    }
  };

  Player.prototype.start = function () {
    const self = this;
    this.closeSocket();
    clearTimeout(this.retryTimer);
    this.detachMedia();
    this.codec = false;
    this.playing = false;
    this.status('Подключение…');
    const ws = new WebSocket(wsUrl(this.o.url));
    ws.binaryType = 'arraybuffer';
    this.ws = ws;
    this.last = Date.now();
    ws.onmessage = function (e) {
      if (self.ws !== ws)
        return;
      self.last = Date.now();
      if (typeof e.data === 'string')
        self.onText(e.data);
      else {
        self.queue.push(e.data);
        self.pump();
      }
    };
    ws.onclose = function () {
      if (self.ws !== ws || self.stopped)
        return;
      self.ws = null;
      self.onClose();
    };
  };

  Player.prototype.onText = function (text) {
    let m = {};
    try {
      m = JSON.parse(text) || {};
    } catch (e) {
      return;
    }
    if (m.codec) {
      this.setUp(String(m.codec));
    } else if (m.error === 'codec') {
      this.closeSocket();
      this.toFrames();
    } else if (m.error) {
      this.status('Нет видео — повтор…');
    }
  };

  Player.prototype.setUp = function (codec) {
    const self = this;
    this.codec = true;
    const type = 'video/mp4; codecs="' + codec + '"';
    const Source = window.ManagedMediaSource || window.MediaSource;
    if (!Source || !Source.isTypeSupported(type)) {
      this.closeSocket();
      this.toFrames();
      return;
    }
    this.video.classList.remove('hidden');
    const ms = new Source();
    this.ms = ms;
    this.sb = null;
    if (this.msUrl)
      URL.revokeObjectURL(this.msUrl);
    this.msUrl = URL.createObjectURL(ms);
    this.video.src = this.msUrl;
    ms.addEventListener('sourceopen', function () {
      if (self.ms !== ms || self.stopped)
        return;
      try {
        self.sb = ms.addSourceBuffer(type);
        self.sb.mode = 'segments';
      } catch (e) {
        self.closeSocket();
        self.toFrames();
        return;
      }
      self.sb.addEventListener('updateend', function () { self.appended(); });
      self.pump();
    });
  };

  Player.prototype.pump = function () {
    const sb = this.sb;
    if (!sb || !this.ms || this.ms.readyState !== 'open' || sb.updating || !this.queue.length)
      return;
    const chunk = this.queue.shift();
    try {
      sb.appendBuffer(chunk);
    } catch (e) {
      // The chunk is lost; a full buffer first gives back what was played.
      if (e && e.name === 'QuotaExceededError' && sb.buffered.length) {
        const upTo = this.video.currentTime - 2;
        if (upTo > sb.buffered.start(0)) {
          try {
            sb.remove(sb.buffered.start(0), upTo);
            return;
          } catch (e2) { /* fall through to the next chunk */ }
        }
      }
      this.pump();
    }
  };

  Player.prototype.appended = function () {
    const sb = this.sb;
    const v = this.video;
    if (!sb || this.stopped)
      return;
    const b = sb.buffered;
    if (b.length) {
      if (!this.playing) {
        this.playing = true;
        this.status('');
        if (this.o.live)
          v.currentTime = b.start(0);
        const p = v.play();
        if (p && p.catch)
          p.catch(function () { /* autoplay refused: the next user gesture plays */ });
      }
      const first = b.start(0);
      const end = b.end(b.length - 1);
      if (this.o.live) {
        if (end - v.currentTime > 1.5)
          v.currentTime = end - 0.3;
        if (v.currentTime - first > 20 && !sb.updating) {
          try {
            sb.remove(first, v.currentTime - 10);
            return;
          } catch (e) { /* removal refused: keep feeding */ }
        }
      } else if (v.currentTime - first > 120 && !sb.updating) {
        try {
          sb.remove(first, v.currentTime - 60);
          return;
        } catch (e) { /* removal refused: keep feeding */ }
      }
    }
    this.pump();
  };

  Player.prototype.watch = function () {
    if (this.stopped || !this.ws || Date.now() - this.last < 20000)
      return;
    this.status('Нет данных — переподключение…');
    this.start();
  };

  Player.prototype.onClose = function () {
    const self = this;
    const hadCodec = this.codec;
    if (hadCodec) {
      this.retry(true);
      return;
    }
    api('/api/state').then(function () { self.retry(false); }, function (e) {
      if (e.status !== 401)
        self.retry(false);
    });
  };

  Player.prototype.retry = function (hadCodec) {
    const self = this;
    if (this.stopped)
      return;
    if (this.o.live || !hadCodec) {
      this.status(hadCodec ? 'Переподключение…' : 'Нет видео — повтор…');
      clearTimeout(this.retryTimer);
      this.retryTimer = setTimeout(function () { self.start(); }, hadCodec ? 1500 : 5000);
    } else if (this.o.end) {
      this.o.end();
    }
  };

  Player.prototype.toFrames = function () {
    this.detachMedia();
    if (!this.o.frames) {
      // The archive has no still frames to fall back to.
      this.status('Браузер не поддерживает кодек этой камеры');
      return;
    }
    this.frames = true;
    this.firstFrame = true;
    this.video.classList.add('hidden');
    this.img.classList.remove('hidden');
    this.status('Кадры (браузер не поддерживает кодек камеры)');
    this.nextFrame();
  };

  Player.prototype.nextFrame = async function () {
    const self = this;
    if (this.stopped)
      return;
    try {
      const reply = await fetch(this.o.frames + '&t=' + Date.now(),
                                { credentials: 'same-origin', cache: 'no-store' });
      if (this.stopped)
        return;
      if (reply.status === 401) {
        showLogin();
        return;
      }
      if (reply.ok) {
        const blob = await reply.blob();
        if (this.stopped)
          return;
        const url = URL.createObjectURL(blob);
        this.img.src = url;
        if (this.frameUrl)
          URL.revokeObjectURL(this.frameUrl);
        this.frameUrl = url;
        if (this.firstFrame) {
          this.firstFrame = false;
          this.status('');
        }
      }
    } catch (e) {
      // the next frame is asked for as usual
    }
    if (!this.stopped)
      this.frameTimer = setTimeout(function () { self.nextFrame(); }, 350);
  };

  Player.prototype.destroy = function () {
    this.stopped = true;
    this.closeSocket();
    clearTimeout(this.retryTimer);
    clearInterval(this.watchTimer);
    clearTimeout(this.frameTimer);
    this.detachMedia();
    if (this.frameUrl) {
      URL.revokeObjectURL(this.frameUrl);
      this.frameUrl = '';
    }
    this.img.removeAttribute('src');
    this.video.remove();
    this.img.remove();
  };

  Player.prototype.playTime = function () {
    if (this.frames || this.video.classList.contains('hidden'))
      return null;
    return this.video.currentTime;
  };

  Player.prototype.pause = function () {
    this.video.pause();
  };

  Player.prototype.resume = function () {
    const p = this.video.play();
    if (p && p.catch)
      p.catch(function () { /* refused without a gesture */ });
  };

  // ---- sound ----

  function refreshSoundButtons() {
    document.querySelectorAll('.tile .snd').forEach(function (b) {
      const on = b.dataset.cam === snd.cam;
      b.textContent = on ? '🔊' : '🔈';
      b.title = on ? 'Выключить звук' : 'Включить звук';
      b.classList.toggle('on', on);
    });
  }

  function soundStop() {
    snd.cam = '';
    const ws = snd.ws;
    snd.ws = null;
    if (ws) {
      ws.onmessage = null;
      ws.onclose = null;
      try { ws.close(); } catch (e) { /* already closed */ }
    }
    refreshSoundButtons();
  }

  function soundStart(cam, q) {
    soundStop();
    const Context = window.AudioContext || window.webkitAudioContext;
    if (!Context) {
      window.alert('Браузер не умеет воспроизводить звук');
      return;
    }
    if (!snd.ctx)
      snd.ctx = new Context();
    const resumed = snd.ctx.resume();
    if (resumed && resumed.catch)
      resumed.catch(function () { /* resumed on the next gesture */ });
    snd.cam = cam;
    snd.q = q;
    soundOpen();
    refreshSoundButtons();
  }

  function soundOpen() {
    const cam = snd.cam;
    const ws = new WebSocket(wsUrl('/api/ws/audio?cam=' + enc(cam) + '&q=' + snd.q));
    ws.binaryType = 'arraybuffer';
    snd.ws = ws;
    snd.started = false;
    snd.rate = 16000;
    snd.next = 0;
    ws.onmessage = function (e) {
      if (snd.ws !== ws)
        return;
      if (typeof e.data !== 'string') {
        soundPlay(e.data);
        return;
      }
      let m = {};
      try {
        m = JSON.parse(e.data) || {};
      } catch (err) {
        return;
      }
      if (m.rate) {
        snd.rate = Number(m.rate) || 16000;
        snd.started = true;
      } else if (m.error) {
        soundStop();
        noSound(cam);
      }
    };
    ws.onclose = function () {
      if (snd.ws !== ws)
        return;
      snd.ws = null;
      if (snd.started && snd.cam === cam) {
        setTimeout(function () {
          if (snd.cam === cam && !snd.ws)
            soundOpen();
        }, 1500);
      } else {
        snd.cam = '';
        refreshSoundButtons();
      }
    };
  }

  function soundPlay(data) {
    const count = data.byteLength >> 1;
    if (!count || !snd.ctx)
      return;
    const view = new DataView(data);
    const buffer = snd.ctx.createBuffer(1, count, snd.rate);
    const out = buffer.getChannelData(0);
    for (let i = 0; i < count; ++i)
      out[i] = view.getInt16(i * 2, true) / 32768;
    const source = snd.ctx.createBufferSource();
    source.buffer = buffer;
    source.connect(snd.ctx.destination);
    snd.next = R.soundStart(snd.next, snd.ctx.currentTime);
    source.start(snd.next);
    snd.next += buffer.duration;
  }

  function noSound(cam) {
    const text = 'В потоке нет звука';
    S.tiles.forEach(function (tile, i) {
      if (!tile || S.cells[i] !== cam)
        return;
      const msg = tile.querySelector('.msg');
      const before = msg.textContent;
      msg.textContent = text;
      setTimeout(function () {
        if (msg.textContent === text)
          msg.textContent = before;
      }, 2500);
    });
  }

  // ---- archive ----

  function setArchiveMessage(text) {
    $('archMsg').textContent = text;
    show($('archMsg'), !!text);
  }

  function setArchiveStatus(text) {
    $('archStatus').textContent = text;
  }

  function stopArchivePlayer() {
    if (A.player) {
      A.player.destroy();
      A.player = null;
    }
  }

  function openArchivePage() {
    if (!$('archDate').value)
      $('archDate').value = R.isoDate(new Date());
    if (A.cam && S.cams[A.cam])
      openArchiveChannel(A.cam);
    else
      drawTimeline();
    if (phone() && !A.cam)
      openDrawer();
  }

  function openArchiveChannel(id) {
    const cam = S.cams[id];
    if (!cam)
      return;
    $('archName').textContent = cam.name;
    if (cam.arch === false || (A.src === 'device' && cam.device.archive !== true)) {
      stopArchivePlayer();
      ++A.req;
      A.shown = '';
      A.segments = [];
      A.start = null;
      setArchiveMessage('');
      setArchiveStatus(cam.arch === false ? 'Нет доступа к архиву этой камеры'
                                          : 'Архив для этого устройства не поддерживается');
      drawTimeline();
      return;
    }
    A.cam = id;
    A.shown = id;
    store();
    loadDay();
  }

  async function loadDay() {
    stopArchivePlayer();
    if (!$('archDate').value)
      $('archDate').value = R.isoDate(new Date());
    A.date = $('archDate').value;
    A.segments = [];
    A.start = null;
    A.winStart = 0;
    A.span = R.DAY;
    setArchiveStatus('Поиск записей…');
    setArchiveMessage('Поиск записей…');
    drawTimeline();
    const cam = A.shown;
    if (!cam)
      return;
    const req = ++A.req;
    try {
      const answer = await api('/api/archive/day?cam=' + enc(cam) + '&date=' + enc(A.date) +
                               '&src=' + A.src);
      if (req !== A.req || cam !== A.shown)
        return;
      A.segments = Array.isArray(answer.segments) ? answer.segments : [];
      setArchiveStatus(R.archiveStatus(answer));
      setArchiveMessage(A.segments.length ? 'Нажмите на шкалу, чтобы смотреть с этого времени'
                                          : 'Записей нет');
      drawTimeline();
      if (A.segments.length)
        playFrom(R.autoStart(A.segments));
    } catch (e) {
      if (req === A.req)
        setArchiveStatus(e.message);
    }
  }

  function playFrom(second) {
    stopArchivePlayer();
    if (!A.shown)
      return;
    const start = R.clampSecond(second);
    A.start = start;
    A.paused = false;
    $('playPause').textContent = '❚❚';
    const from = A.date + 'T' + R.clock(start);
    setArchiveMessage('Подключение…');
    A.player = new Player($('archPlayer'), {
      url: '/api/ws/archive?cam=' + enc(A.shown) + '&from=' + enc(from) + '&src=' + A.src,
      frames: null,
      live: false,
      status: setArchiveMessage,
      end: function () { setArchiveMessage('Конец записи'); },
    });
    if (A.span < R.DAY)
      A.winStart = R.windowStart(A.span, start);
    drawTimeline();
  }

  function position() {
    if (!A.player || A.start === null)
      return null;
    const t = A.player.playTime();
    return A.start + (t === null ? 0 : t);
  }

  function togglePause() {
    if (!A.player) {
      if (A.start !== null)
        playFrom(A.start);
      return;
    }
    A.paused = !A.paused;
    if (A.paused)
      A.player.pause();
    else
      A.player.resume();
    $('playPause').textContent = A.paused ? '▶' : '❚❚';
  }

  function jump(delta) {
    const pos = position();
    if (pos !== null)
      playFrom(pos + delta);
  }

  function zoom(zoomIn) {
    const pos = position();
    const centre = pos !== null ? pos : A.winStart + A.span / 2;
    A.span = R.zoomSpan(A.span, zoomIn);
    A.winStart = R.windowStart(A.span, centre);
    drawTimeline();
  }

  function shiftDay(days) {
    $('archDate').value = R.shiftDate($('archDate').value || R.isoDate(new Date()), days);
    loadDay();
  }

  const kindColours = {
    continuous: '#2196f3',
    motion: '#f39c12',
    alarm: '#e74c3c',
    manual: '#2ecc40',
  };

  function drawTimeline() {
    const canvas = $('timeline');
    const ratio = window.devicePixelRatio || 1;
    const w = canvas.clientWidth;
    const h = canvas.clientHeight;
    if (!w || !h)
      return;
    canvas.width = Math.round(w * ratio);
    canvas.height = Math.round(h * ratio);
    const g = canvas.getContext('2d');
    g.setTransform(ratio, 0, 0, ratio, 0, 0);
    g.clearRect(0, 0, w, h);
    const top = 8;
    const barHeight = h - 30;
    g.fillStyle = '#1d1f23';
    g.fillRect(0, top, w, barHeight);
    const x = function (s) { return (s - A.winStart) / A.span * w; };
    const end = A.winStart + A.span;
    A.segments.forEach(function (seg) {
      if (seg.e < A.winStart || seg.s > end)
        return;
      const x0 = Math.max(0, x(seg.s));
      const x1 = Math.min(w, x(seg.e));
      g.fillStyle = kindColours[seg.k] || kindColours.continuous;
      g.fillRect(x0, top, Math.max(1, x1 - x0), barHeight);
    });
    const step = R.tickStep(A.span, w);
    g.font = '11px Segoe UI, sans-serif';
    g.textAlign = 'center';
    for (let t = Math.ceil(A.winStart / step) * step; t <= end; t += step) {
      const tx = x(t);
      g.fillStyle = '#3a3e45';
      g.fillRect(tx, top + barHeight, 1, 5);
      g.fillStyle = '#8b9099';
      g.fillText(R.tickLabel(t, step), tx, h - 6);
    }
    const pos = position();
    if (pos !== null) {
      g.fillStyle = '#ffffff';
      g.fillRect(x(pos) - 1, 2, 2, barHeight + 8);
    }
  }

  function timelineInput() {
    const canvas = $('timeline');
    let press = null;
    canvas.addEventListener('pointerdown', function (e) {
      press = { x: e.clientX, winStart: A.winStart, moved: false };
      try { canvas.setPointerCapture(e.pointerId); } catch (err) { /* not capturable */ }
    });
    canvas.addEventListener('pointermove', function (e) {
      if (!press)
        return;
      const dx = e.clientX - press.x;
      if (Math.abs(dx) > 5)
        press.moved = true;
      if (press.moved && A.span < R.DAY) {
        A.winStart = Math.min(R.DAY - A.span,
                              Math.max(0, press.winStart - dx / canvas.clientWidth * A.span));
        drawTimeline();
      }
    });
    canvas.addEventListener('pointerup', function (e) {
      const p = press;
      press = null;
      if (!p || p.moved || !A.shown)
        return;
      const box = canvas.getBoundingClientRect();
      playFrom(A.winStart + (e.clientX - box.left) / box.width * A.span);
    });
    canvas.addEventListener('pointercancel', function () { press = null; });
    canvas.addEventListener('wheel', function (e) {
      e.preventDefault();
      if (e.deltaY < 0)
        zoom(true);
      else if (e.deltaY > 0)
        zoom(false);
    }, { passive: false });
  }

  // ---- PTZ ----

  function ptzCall(operation, body) {
    api('/api/ptz/' + operation, body).catch(function (e) {
      $('ptzStatus').textContent = e.message;
    });
  }

  function fillPresets(presets) {
    const list = $('ptzPresets');
    list.textContent = '';
    if (!presets.length) {
      const o = el('option', '', 'Нет предустановок');
      o.value = '';
      list.appendChild(o);
      return;
    }
    presets.forEach(function (p) {
      const o = el('option', '', R.presetLabel(p));
      o.value = p.token;
      list.appendChild(o);
    });
  }

  function openPtz(id) {
    const cam = S.cams[id];
    if (!cam)
      return;
    moveEnd();
    clearTimeout(P.retry);
    P.cam = id;
    show($('ptzPanel'), true);
    $('ptzTitle').textContent = 'PTZ — ' + cam.name;
    $('ptzStatus').textContent = 'Проверка поддержки PTZ…';
    $('ptzControls').classList.add('off');
    fillPresets([]);
    ptzInfo(id, false);
  }

  async function ptzInfo(id, presetsOnly) {
    let answer;
    try {
      answer = await api('/api/ptz/info?cam=' + enc(id));
    } catch (e) {
      if (P.cam === id)
        $('ptzStatus').textContent = e.message;
      return;
    }
    if (P.cam !== id)
      return;
    const presets = Array.isArray(answer.presets) ? answer.presets : [];
    if (presetsOnly) {
      fillPresets(presets);
      return;
    }
    const ok = answer.ok === true;
    S.cams[id].ptz = ok ? 1 : 0;
    $('ptzStatus').textContent = (answer.message || '') + (ok ? '' : '. Управление недоступно.');
    $('ptzControls').classList.toggle('off', !ok);
    show($('focusRow'), answer.focus === true);
    fillPresets(presets);
    if (ok && !presets.length) {
      P.retry = setTimeout(function () {
        if (P.cam === id)
          ptzInfo(id, true);
      }, 1500);
    }
    if (!ok)
      $('ptzBtn').disabled = true;
  }

  function sendMove(move, speed) {
    if (move.focus)
      ptzCall('focus', { cam: P.cam, dir: move.focus, speed: speed });
    else
      ptzCall('move', { cam: P.cam, pan: move.pan || 0, tilt: move.tilt || 0, zoom: move.zoom || 0,
                        speed: speed });
  }

  function moveStart(move) {
    clearInterval(P.timer);
    P.move = move;
    const speed = Number($('ptzSpeed').value) || 5;
    sendMove(move, speed);
    // The server stops a move that is not renewed, so a held one is repeated.
    P.timer = setInterval(function () { sendMove(move, speed); }, 600);
  }

  function moveEnd() {
    clearInterval(P.timer);
    P.timer = 0;
    const move = P.move;
    P.move = null;
    P.keys = { pan: 0, tilt: 0, zoom: 0 };
    document.querySelectorAll('.ptz .pressed').forEach(function (b) { b.classList.remove('pressed'); });
    if (!move || !P.cam)
      return;
    if (move.focus)
      ptzCall('focus', { cam: P.cam, dir: 0, speed: 1 });
    else
      ptzCall('stop', { cam: P.cam });
  }

  function closePtz() {
    moveEnd();
    clearTimeout(P.retry);
    P.cam = '';
    show($('ptzPanel'), false);
  }

  function ptzButtons() {
    document.querySelectorAll('#ptzPanel [data-pan], #ptzPanel [data-tilt], #ptzPanel [data-zoom], ' +
                              '#ptzPanel [data-focus]').forEach(function (b) {
      const move = {
        pan: Number(b.dataset.pan || 0),
        tilt: Number(b.dataset.tilt || 0),
        zoom: Number(b.dataset.zoom || 0),
        focus: Number(b.dataset.focus || 0),
      };
      b.addEventListener('pointerdown', function (e) {
        e.preventDefault();
        try { b.setPointerCapture(e.pointerId); } catch (err) { /* not capturable */ }
        b.classList.add('pressed');
        moveStart(move);
      });
      ['pointerup', 'pointercancel', 'lostpointercapture'].forEach(function (type) {
        b.addEventListener(type, function () {
          if (P.move === move)
            moveEnd();
        });
      });
    });
    $('ptzStop').addEventListener('click', function () {
      moveEnd();
      ptzCall('stop', { cam: P.cam });
    });
    $('ptzPresets').addEventListener('change', function () {
      if ($('ptzPresets').value)
        ptzCall('goto', { cam: P.cam, token: $('ptzPresets').value });
    });
    $('ptzGoto').addEventListener('click', function () {
      if ($('ptzPresets').value)
        ptzCall('goto', { cam: P.cam, token: $('ptzPresets').value });
    });
    $('ptzClose').addEventListener('click', closePtz);
    window.addEventListener('blur', moveEnd);
    document.addEventListener('visibilitychange', function () {
      if (document.hidden)
        moveEnd();
    });
  }

  const keyAxes = {
    ArrowLeft: ['pan', -1],
    ArrowRight: ['pan', 1],
    ArrowUp: ['tilt', 1],
    ArrowDown: ['tilt', -1],
    '+': ['zoom', 1],
    '=': ['zoom', 1],
    '-': ['zoom', -1],
  };

  function keyTarget(e) {
    const t = e.target;
    return t && /^(INPUT|SELECT|TEXTAREA)$/.test(t.tagName);
  }

  function ptzKeys() {
    document.addEventListener('keydown', function (e) {
      const axis = keyAxes[e.key];
      if (!axis || e.repeat || !P.cam || keyTarget(e) || $('ptzControls').classList.contains('off'))
        return;
      e.preventDefault();
      const keys = Object.assign({}, P.move && !P.move.focus ? P.keys : { pan: 0, tilt: 0, zoom: 0 });
      keys[axis[0]] = axis[1];
      moveStart(keys);
      P.keys = keys;
    });
    document.addEventListener('keyup', function (e) {
      const axis = keyAxes[e.key];
      if (!axis || !P.cam || !P.move || P.move !== P.keys)
        return;
      e.preventDefault();
      const keys = Object.assign({}, P.keys);
      keys[axis[0]] = 0;
      if (!keys.pan && !keys.tilt && !keys.zoom) {
        moveEnd();
        return;
      }
      moveStart(keys);
      P.keys = keys;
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

  wire();
  startUp();
})();
