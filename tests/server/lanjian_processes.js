'use strict';

// What the browser tests of lanjian-server start: the server itself on a fresh storage
// (SQLite in a folder, or a new database of the PostgreSQL cluster tests/server/with-postgres
// names in LANJIAN_TEST_POSTGRES), lanjian-cli devices, Chromium, and a device's sign-in
// through the server's page.

const assert = require('node:assert/strict');
const { spawn, spawnSync } = require('node:child_process');
const net = require('node:net');
const path = require('node:path');
const readline = require('node:readline');
const { chromium } = require('playwright-core');

const ROOT = path.resolve(__dirname, '..', '..');
const CLI = process.env.LANJIAN_CLI || path.join(ROOT, 'build', 'src', 'lanjian-cli');
const SERVER = process.env.LANJIAN_SERVER || path.join(ROOT, 'build', 'src', 'lanjian-server');
const CHROMIUM = process.env.LANJIAN_CHROMIUM || '/usr/bin/chromium';
const POSTGRES = process.env.LANJIAN_TEST_POSTGRES || null;
const POSTGRES_BIN = process.env.LANJIAN_POSTGRES_BIN || '/usr/lib/postgresql/15/bin';

function freePort() {
  return new Promise((resolve) => {
    const probe = net.createServer().listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

let databases = 0;

// The storage options of a server of its own: a new database in the cluster when there is
// one, else the SQLite file in `dataDir`.
function storageOptions(dataDir) {
  if (!POSTGRES) return ['--data-dir', dataDir];
  const cluster = new URL(POSTGRES);
  const name = `lanjian_browser_${process.pid}_${++databases}`;
  const made = spawnSync(path.join(POSTGRES_BIN, 'createdb'), [
    '-h', cluster.searchParams.get('host'), '-U', cluster.searchParams.get('user'), name,
  ]);
  assert.equal(made.status, 0, String(made.stderr));
  cluster.pathname = `/${name}`;
  return ['--data-dir', dataDir, '--database', cluster.href];
}

// lanjian-server with the `accounts` ({email, password}) added, until stop().
async function startServer(dataDir, accounts, extraOptions = []) {
  const storage = storageOptions(dataDir);
  for (const { email, password } of accounts) {
    const added = spawnSync(SERVER, [...storage, 'user', 'add', email], { input: `${password}\n` });
    assert.equal(added.status, 0, String(added.stderr));
  }
  const port = await freePort();
  const child = spawn(SERVER, [...storage, '--listen', `127.0.0.1:${port}`, ...extraOptions, 'serve'], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  await new Promise((resolve) => readline.createInterface({ input: child.stdout }).once('line', resolve));
  const exited = new Promise((resolve) => child.once('exit', resolve));
  return {
    url: `http://127.0.0.1:${port}`,
    pid: child.pid,
    stop: () => {
      child.kill('SIGTERM');
      return exited;
    },
  };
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

function launchChromium() {
  return chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
  });
}

// The device's login action opens the sign-in page; Chromium fills it in; the redirect to the
// application's link is captured and delivered to the device. Answers the device's snapshot.
async function signInDevice(browser, device, { email, password }) {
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
  await page.fill('input[name=email]', email);
  await page.fill('input[name=password]', password);
  const redirect = page.waitForResponse((response) => response.status() === 303);
  await page.click('button[type=submit]');
  const link = (await redirect).headers().location;
  await page.close();
  assert.deepEqual(violations, [], 'the page loads nothing its policy forbids');

  const state = new URL(opened.target).searchParams.get('return');
  assert.ok(link.startsWith(`${state}&token=`), link);
  await device.send({ open_url: link });
  const snapshot = await device.call('snapshot');
  assert.equal(snapshot.user.email, email);
  return snapshot;
}

module.exports = { ROOT, freePort, startServer, Device, launchChromium, signInDevice };
