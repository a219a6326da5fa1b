'use strict';
// The browser share's page: asks this device for its shared files (with the PIN when one is
// set), waits while the device's owner decides, then lists the files as download links.
(() => {
  const api = '/api/zentrove/v2/';
  // An accepted session is resumed after a reload without asking for the PIN again.
  const sessionKey = 'zentrove.sessionId';
  const views = ['waiting', 'pin-form', 'message', 'files'];
  const $ = (id) => document.getElementById(id);
  let texts = {};

  const say = (key) => texts[key] ?? key;

  function show(view) {
    for (const id of views) $(id).hidden = id !== view;
  }

  function showMessage(text) {
    $('message').textContent = text;
    show('message');
  }

  function askPin(error, locked = false) {
    $('pin-error').textContent = error;
    $('pin').value = '';
    $('pin').disabled = locked;
    $('pin-submit').disabled = locked;
    show('pin-form');
    if (!locked) $('pin').focus();
  }

  function formatSize(bytes) {
    const units = ['B', 'KB', 'MB', 'GB', 'TB'];
    let value = Number(bytes) || 0;
    let unit = 0;
    while (value >= 1024 && unit < units.length - 1) {
      value /= 1024;
      unit++;
    }
    const digits = unit === 0 ? 0 : 1;
    return new Intl.NumberFormat(undefined, { maximumFractionDigits: digits }).format(value) +
      ' ' + units[unit];
  }

  function showDevice(info) {
    $('alias').textContent = info.alias || 'Zentrove';
    $('device').textContent = info.deviceModel || '';
    if (info.avatarBase64) {
      $('avatar').src = 'data:image/png;base64,' + info.avatarBase64;
      $('avatar').hidden = false;
    }
  }

  function showFiles(share) {
    showDevice(share.info || {});
    const rows = $('file-rows');
    rows.replaceChildren();
    for (const [id, file] of Object.entries(share.files || {})) {
      const link = document.createElement('a');
      link.href = api + 'download?' + new URLSearchParams({ sessionId: share.sessionId, fileId: id });
      link.download = file.fileName;
      link.textContent = file.fileName;
      const name = document.createElement('td');
      name.append(link);
      const size = document.createElement('td');
      size.className = 'size';
      size.textContent = formatSize(file.size);
      const row = document.createElement('tr');
      row.append(name, size);
      rows.append(row);
    }
    show('files');
  }

  async function prepare(pin) {
    show('waiting');
    const query = new URLSearchParams();
    const saved = sessionStorage.getItem(sessionKey);
    if (saved) query.set('sessionId', saved);
    if (pin !== undefined) query.set('pin', pin);
    let response;
    let body = {};
    try {
      response = await fetch(api + 'prepare-download?' + query, { method: 'POST' });
      body = await response.json().catch(() => ({}));
    } catch (error) {
      showMessage(String(error));
      return;
    }
    switch (response.status) {
      case 200:
        sessionStorage.setItem(sessionKey, body.sessionId);
        showFiles(body);
        break;
      case 401:
        askPin(pin === undefined ? '' : say('invalidPin'));
        break;
      case 429:
        askPin(say('tooManyAttempts'), true);
        break;
      case 403:
        showMessage(body.message === 'File transfer rejected.' ? say('rejected') : body.message);
        break;
      default:
        showMessage(body.message || 'HTTP ' + response.status);
    }
  }

  async function start() {
    try {
      const response = await fetch('/i18n.json');
      if (response.ok) texts = await response.json();
    } catch (error) {
      // The keys stand in for the texts.
    }
    $('waiting-text').textContent = say('waiting');
    $('pin-label').textContent = say('enterPin');
    $('files-title').textContent = say('files');
    $('column-name').textContent = say('fileName');
    $('column-size').textContent = say('size');
    $('pin-form').addEventListener('submit', (event) => {
      event.preventDefault();
      prepare($('pin').value);
    });
    await prepare(undefined);
  }

  start();
})();
