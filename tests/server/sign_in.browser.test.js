'use strict';

// The sign-in as a person does it: Chromium opens the page of a running lanjian-server,
// types the credentials and is sent on to the application's tavrin:// link, which is handed
// to a lanjian-cli session as the system would hand it; two devices sync and converge;
// signing out ends the session at the server.

const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { startServer, Device, launchChromium, signInDevice } = require('./lanjian_processes');

const ACCOUNT = { email: 'browser@example.com', password: 'typed in a browser' };

test('a person signs in through the browser on two devices, syncs and signs out', async () => {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'lanjian-server-browser-'));
  const server = await startServer(path.join(root, 'server'), [ACCOUNT]);
  const browser = await launchChromium();
  const laptop = new Device(path.join(root, 'laptop'), server.url);
  const desktop = new Device(path.join(root, 'desktop'), server.url);
  try {
    await signInDevice(browser, laptop, ACCOUNT);
    await laptop.call('save', { id: '', title: '浏览器登录', body: '同步到第二台设备', tags: ['测试'], created_at: '', updated_at: '' });
    assert.equal((await laptop.call('sync')).status, 'synced');

    await signInDevice(browser, desktop, ACCOUNT);
    const synced = await desktop.call('sync');
    assert.equal(synced.status, 'synced');
    assert.deepEqual(synced.entries.map((entry) => entry.title), ['浏览器登录']);

    // Signing out revokes the session at the server: the token no longer pulls.
    const sessionLines = spawnSync('sqlite3', [path.join(root, 'laptop', 'vault.sqlite3'), "SELECT value FROM meta WHERE key='session'"]);
    const token = String(sessionLines.stdout).trim();
    assert.match(token, /^[0-9a-f]{64}$/);
    const pull = () => fetch(`${server.url}/api/prompts/sync`, { headers: { authorization: `Bearer ${token}` } });
    assert.equal((await pull()).status, 200);
    assert.equal((await laptop.call('logout', { clear: true })).owner, 'guest');
    assert.equal((await pull()).status, 401);
    assert.equal((await desktop.call('sync')).status, 'synced', 'the other device stays signed in');
  } finally {
    await laptop.stop();
    await desktop.stop();
    await browser.close();
    await server.stop();
    fs.rmSync(root, { recursive: true, force: true });
  }
});
