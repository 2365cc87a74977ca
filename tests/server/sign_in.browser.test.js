'use strict';

// The sign-in as a person does it: Chromium opens the page of a running lanjian-server,
// types the credentials and is sent on to the application's tavrin:// link, which is handed
// to a lanjian-cli session as the system would hand it; two devices sync and converge;
// signing out ends the session at the server.

const test = require('node:test');
const assert = require('node:assert/strict');
const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');
const { chromium } = require('playwright-core');

const ROOT = path.resolve(__dirname, '..', '..');
const CLI = process.env.LANJIAN_CLI || path.join(ROOT, 'build', 'src', 'lanjian-cli');
const SERVER = process.env.LANJIAN_SERVER || path.join(ROOT, 'build', 'src', 'lanjian-server');
const CHROMIUM = process.env.LANJIAN_CHROMIUM || '/usr/bin/chromium';
const EMAIL = 'browser@example.com';
const PASSWORD = 'typed in a browser';

function freePort() {
  return new Promise((resolve) => {
    const probe = net.createServer().listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

// lanjian-server with one account, until stop().
async function startServer(root) {
  const dataDir = path.join(root, 'server');
  const added = spawnSync(SERVER, ['--data-dir', dataDir, 'user', 'add', EMAIL], { input: `${PASSWORD}\n` });
  assert.equal(added.status, 0, String(added.stderr));
  const port = await freePort();
  const child = spawn(SERVER, ['--data-dir', dataDir, '--listen', `127.0.0.1:${port}`, 'serve'], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  await new Promise((resolve) => readline.createInterface({ input: child.stdout }).once('line', resolve));
  return { url: `http://127.0.0.1:${port}`, stop: () => child.kill('SIGTERM') };
}

// One lanjian-cli session: a device.
class Device {
  constructor(dataDir, service) {
    this.process = spawn(CLI, ['--data-dir', dataDir, '--service', service, 'session'], {
      stdio: ['pipe', 'pipe', 'inherit'],
      // No Secret Service: the token stays in the device's database.
      env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/lanjian-test-bus' },
    });
    this.nextId = 1;
    this.waiting = new Map();
    this.events = [];
    readline.createInterface({ input: this.process.stdout }).on('line', (line) => {
      const message = JSON.parse(line);
      if ('event' in message) return this.events.push(message);
      const settle = this.waiting.get(message.id);
      this.waiting.delete(message.id);
      if (settle) settle(message);
    });
  }

  send(request) {
    const id = this.nextId++;
    return new Promise((resolve) => {
      this.waiting.set(id, resolve);
      this.process.stdin.write(`${JSON.stringify({ id, ...request })}\n`);
    });
  }

  async call(action, payload) {
    const answer = await this.send(payload === undefined ? { action } : { action, payload });
    if ('error' in answer) throw new Error(`${action}: ${answer.error}`);
    return answer.result;
  }

  stop() {
    this.process.stdin.end();
    return new Promise((resolve) => this.process.once('exit', resolve));
  }
}

// The login action opens the sign-in page; Chromium fills it in; the redirect to the
// application's link is captured and delivered to the device.
async function signInThroughBrowser(browser, device) {
  const before = device.events.length;
  assert.deepEqual(await device.call('login'), { ok: true });
  const opened = device.events.slice(before).find((event) => event.event === 'open');
  assert.ok(opened, 'the login action opened the sign-in page');

  const page = await browser.newPage({ locale: 'en-US' });
  const violations = [];
  page.on('console', (message) => {
    if (message.type() === 'error') violations.push(message.text());
  });
  await page.goto(opened.target);
  assert.equal(await page.locator('h1').textContent(), 'Sign in to 岚笺');
  await page.fill('input[name=email]', EMAIL);
  await page.fill('input[name=password]', PASSWORD);
  const redirect = page.waitForResponse((response) => response.status() === 303);
  await page.click('button[type=submit]');
  const link = (await redirect).headers().location;
  await page.close();
  assert.deepEqual(violations, [], 'the page loads nothing its policy forbids');

  const state = new URL(opened.target).searchParams.get('return');
  assert.ok(link.startsWith(`${state}&token=`), link);
  await device.send({ open_url: link });
  const snapshot = await device.call('snapshot');
  assert.equal(snapshot.user.email, EMAIL);
  return snapshot;
}

test('a person signs in through the browser on two devices, syncs and signs out', async () => {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'lanjian-server-browser-'));
  const server = await startServer(root);
  const browser = await chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
  });
  const laptop = new Device(path.join(root, 'laptop'), server.url);
  const desktop = new Device(path.join(root, 'desktop'), server.url);
  try {
    await signInThroughBrowser(browser, laptop);
    await laptop.call('save', { id: '', title: '浏览器登录', body: '同步到第二台设备', tags: ['测试'], created_at: '', updated_at: '' });
    assert.equal((await laptop.call('sync')).status, 'synced');

    await signInThroughBrowser(browser, desktop);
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
    server.stop();
    fs.rmSync(root, { recursive: true, force: true });
  }
});
