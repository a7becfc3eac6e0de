// The live grid: views, layouts, tiles and what each tile shows.
'use strict';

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
  // A phone held upright shows the tiles one under another: side by side
  // they would be tall and narrow, and a camera's wide picture would fill
  // only a third of each.
  const stacked = !single && layout.cells.length > 1 && phone() &&
                  window.innerHeight > window.innerWidth;
  const cols = single || stacked ? 1 : layout.cols;
  const rows = single ? 1 : stacked ? layout.cells.length : layout.rows;
  grid.style.gridTemplateColumns = 'repeat(' + cols + ', minmax(0, 1fr))';
  grid.style.gridTemplateRows = 'repeat(' + rows + ', minmax(0, 1fr))';
  layout.cells.forEach(function (rect, i) {
    if (single && i !== S.maximized)
      return;
    const tile = makeTile(i);
    if (single) {
      tile.style.gridRow = '1';
      tile.style.gridColumn = '1';
    } else if (stacked) {
      tile.style.gridRow = String(i + 1);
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
    // The name and the tools share the top row, so that the tools never
    // cover the name: a long one is cut short instead.
    const head = el('div', 'head');
    const label = el('div', 'label');
    label.appendChild(el('span', 'dot'));
    label.appendChild(el('span', 'name', cam.name));
    head.appendChild(label);
    const tools = el('div', 'tools');
    tools.addEventListener('dblclick', function (e) { e.stopPropagation(); });
    tools.appendChild(tool(['Авто', 'HD', 'SD'][S.streams[i]] || 'Авто',
                           'Поток: авто / основной / дополнительный', function () {
      S.streams[i] = (S.streams[i] + 1) % 3;
      markOwn();
      buildGrid();
    }));
    const sound = tool('', 'Включить звук', function () {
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
    head.appendChild(tools);
    tile.appendChild(head);
  } else {
    const free = el('div', 'free');
    const plus = el('div', 'plus');
    plus.appendChild(icon('plus'));
    free.appendChild(plus);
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
