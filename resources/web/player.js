// The stream player (fMP4 over a socket into the video element, or frames
// when the browser cannot play the camera's codec) and the sound.
'use strict';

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
  ws.onclose = function (e) {
    if (self.ws !== ws || self.stopped)
      return;
    self.ws = null;
    self.onClose(R.streamEnd(e.code, e.reason));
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

// ending: what the close said (R.streamEnd).
Player.prototype.onClose = function (ending) {
  const self = this;
  const hadCodec = this.codec;
  if (hadCodec) {
    this.retry(true, ending);
    return;
  }
  api('/api/state').then(function () { self.retry(false, ending); }, function (e) {
    if (e.status !== 401)
      self.retry(false, ending);
  });
};

// Live streams open again; a recording's stream that had begun is over,
// and its page learns how it ended (o.end).
Player.prototype.retry = function (hadCodec, ending) {
  const self = this;
  if (this.stopped)
    return;
  if (this.o.live || !hadCodec) {
    this.status(hadCodec ? R.reconnectStatus(ending) : 'Нет видео — повтор…');
    clearTimeout(this.retryTimer);
    this.retryTimer = setTimeout(function () { self.start(); }, hadCodec ? 1500 : 5000);
  } else if (this.o.end) {
    this.o.end(ending);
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
    b.replaceChildren(icon(on ? 'sound-on' : 'sound'));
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
