// The archive page: a day's records on the timeline and their playback.
'use strict';

function setArchiveMessage(text) {
  $('archMsg').textContent = text;
  show($('archMsg'), !!text);
}

function setArchiveStatus(text) {
  $('archStatus').textContent = text;
}

function stopArchivePlayer() {
  show($('archResume'), false);
  if (A.player) {
    A.player.destroy();
    A.player = null;
  }
}

// A recording's stream has ended: its own end says so and nothing more;
// one cut short (a line too slow for it, a failure, a lost connection) says
// why and offers to go on from the moment last played.
function archiveEnded(ending) {
  setArchiveMessage(R.archiveEndMessage(ending));
  show($('archResume'), ending !== 'end');
}

function resumeArchive() {
  const pos = position();
  playFrom(pos !== null ? pos : A.start);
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
  const cam = A.shown;
  if (!cam) {
    // No camera chosen (or one without an archive): nothing to search, and
    // the page keeps saying why.
    drawTimeline();
    return;
  }
  setArchiveStatus('Поиск записей…');
  setArchiveMessage('Поиск записей…');
  drawTimeline();
  const req = ++A.req;
  try {
    const answer = await api('/api/archive/day?cam=' + enc(cam) + '&date=' + enc(A.date) +
                             '&src=' + A.src);
    if (req !== A.req || cam !== A.shown)
      return;
    A.segments = Array.isArray(answer.segments) ? answer.segments : [];
    setArchiveStatus(R.archiveStatus(answer));
    setArchiveMessage(R.archiveMessage(answer));
    drawTimeline();
    if (A.segments.length)
      playFrom(R.autoStart(A.segments));
  } catch (e) {
    if (req === A.req) {
      setArchiveStatus(e.message);
      setArchiveMessage(R.SEARCH_FAILED);
    }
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
    end: archiveEnded,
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
    const label = R.tickLabel(t, step);
    g.fillText(label, R.labelCentre(tx, g.measureText(label).width / 2, w), h - 6);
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
