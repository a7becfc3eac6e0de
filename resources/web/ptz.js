// The PTZ panel: moves by buttons and keys, zoom, focus, presets.
'use strict';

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
