// The camera tree in the side panel: devices, their channels, search.
'use strict';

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
    const folder = el('span', 'icon');
    folder.appendChild(icon('folder'));
    b.row.appendChild(folder);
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
