'use strict';

// Runs the page in headless Chromium against the real core: `lanjian-cli session` answers the
// page's vault calls, its change events are dispatched into the page, and the shell's
// updater is a scripted fake.

const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');
const { chromium } = require('playwright-core');

const ROOT = path.resolve(__dirname, '..', '..');
const PAGE_DIR = path.join(ROOT, 'page');
const CLI = process.env.LANJIAN_CLI || path.join(ROOT, 'build', 'src', 'lanjian-cli');
const CHROMIUM = process.env.LANJIAN_CHROMIUM || '/usr/bin/chromium';
const ORIGIN = 'https://lanjian.test';
const BUNDLE = JSON.parse(fs.readFileSync(path.join(ROOT, 'bundle.json'), 'utf8'));
// The same policy the application serves the page with, from the packaged configuration.
const CSP = Object.entries(BUNDLE.security.csp)
  .map(([directive, sources]) => `${directive} ${sources}`)
  .join('; ');
// The windows' labels as the core gives them: the bundle's main window, the quick one.
const MAIN_LABEL = BUNDLE.mainWindow.label;
const QUICK_LABEL = 'quick';
const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.css': 'text/css; charset=utf-8' };

// One `lanjian-cli session` over a fresh data directory.
class Core {
  constructor() {
    this.dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'lanjian-page-'));
    this.process = spawn(CLI, ['--data-dir', this.dataDir, 'session'], { stdio: ['pipe', 'pipe', 'inherit'] });
    this.nextId = 1;
    this.waiting = new Map();
    this.listeners = new Set();
    this.events = [];
    readline.createInterface({ input: this.process.stdout }).on('line', (line) => this.receive(JSON.parse(line)));
  }

  receive(message) {
    if ('event' in message) {
      this.events.push(message);
      for (const listener of this.listeners) listener(message);
      return;
    }
    const settle = this.waiting.get(message.id);
    if (!settle) return;
    this.waiting.delete(message.id);
    settle(message);
  }

  send(request) {
    const id = this.nextId++;
    return new Promise((resolve) => {
      this.waiting.set(id, resolve);
      this.process.stdin.write(`${JSON.stringify({ id, ...request })}\n`);
    });
  }

  // A vault call as the page's bridge sees it: the JSON text of the result, or the error.
  // `window` is the label of the window whose page makes the call (none: a script).
  // `held` is the ticket of the snapshot that page holds.
  async call(action, payload, window, held) {
    const request = payload === undefined ? { action } : { action, payload };
    if (window !== undefined) request.window = window;
    if (held !== undefined) request.held = held;
    const answer = await this.send(request);
    if ('error' in answer) return { error: answer.error };
    return { result: JSON.stringify(answer.result) };
  }

  async vault(action, payload) {
    const answer = await this.call(action, payload);
    if (answer.error !== undefined) throw new Error(answer.error);
    return JSON.parse(answer.result);
  }

  answerNextDialog(pathOrNull) {
    return this.send({ dialog: pathOrNull });
  }

  async stop() {
    this.process.stdin.end();
    await new Promise((resolve) => this.process.once('exit', resolve));
    fs.rmSync(this.dataDir, { recursive: true, force: true });
  }
}

// The updater as the shell offers it, answered from a script the test sets.
class FakeShell {
  constructor() {
    this.calls = [];
    this.checkAnswers = [];
    this.failDownload = null;
    // A promise the download waits for, to hold it running.
    this.downloadGate = null;
    // The PRIMARY selection's text, as the desktop would answer it.
    this.selection = '';
  }

  async handle(text) {
    const message = JSON.parse(text);
    this.calls.push(message);
    switch (message.action) {
      case 'check': {
        const next = this.checkAnswers.length > 0 ? this.checkAnswers.shift() : null;
        if (next instanceof Error) return { error: next.message };
        return { result: JSON.stringify(next) };
      }
      case 'selection':
        return { result: JSON.stringify(this.selection) };
      case 'download':
        if (this.downloadGate) await this.downloadGate;
        if (this.failDownload) return { error: this.failDownload };
        return { result: JSON.stringify({ ok: true }) };
      default:
        return { result: JSON.stringify({ ok: true }) };
    }
  }

  actions() {
    return this.calls.map((call) => call.action);
  }
}

const BRIDGE = `(() => {
  const handler = (name) => ({
    postMessage(text) {
      if (typeof text !== 'string') return Promise.reject('the bridge takes JSON text');
      return window[name](text).then((answer) => {
        if ('error' in answer) throw answer.error;
        return answer.result;
      });
    },
  });
  window.webkit = { messageHandlers: { vault: handler('__lanjianVault'), shell: handler('__lanjianShell') } };
})();`;

// Debian's Chromium, headless, quiet.
function launchBrowser() {
  return chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
}

let browserPromise = null;

async function browser() {
  // A browser that went away (a crashed test) is replaced, so one failure stays one failure.
  if (browserPromise && !(await browserPromise).isConnected()) browserPromise = null;
  if (!browserPromise) {
    browserPromise = launchBrowser();
  }
  return browserPromise;
}

async function closeBrowser() {
  if (!browserPromise) return;
  const opened = await browserPromise;
  browserPromise = null;
  await opened.close();
}

// Serves page/ at ORIGIN with the application's security policy.
function servePage(page) {
  return page.route(`${ORIGIN}/**`, async (route) => {
    const url = new URL(route.request().url());
    const file = path.join(PAGE_DIR, path.normalize(url.pathname));
    if (!file.startsWith(PAGE_DIR) || !fs.existsSync(file) || fs.statSync(file).isDirectory()) {
      return route.fulfill({ status: 404, body: '' });
    }
    await route.fulfill({
      status: 200,
      headers: { 'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream', 'Content-Security-Policy': CSP },
      body: fs.readFileSync(file),
    });
  });
}

// Opens index.html (or the quick window) against `core`. Every vault-changed event of the core
// reaches the page, as the core sends it to every window.
// `overrides` answers chosen actions in the core's place: `(payload, core) => result`, for what
// this machine cannot produce (a signed-in account, the running system's version).
// `hold(action, payload)` may return a promise: the core's answer reaches the page only once it
// settles, as a slow answer would (answers overtaking each other).
async function openPage(
  core,
  { quick = false, shell = new FakeShell(), viewport, colorScheme = 'light', overrides = {}, hold, before, ready = '#app .topbar' } = {},
) {
  const label = quick ? QUICK_LABEL : MAIN_LABEL;
  const context = await (await browser()).newContext({
    viewport: viewport || { width: 980, height: 720 },
    colorScheme,
    reducedMotion: 'reduce',
  });
  context.setDefaultTimeout(10000);
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: ORIGIN });
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (error) => problems.push(error.message));
  page.on('console', (message) => {
    if (message.type() === 'error') problems.push(message.text());
  });
  await servePage(page);
  const calls = [];
  await page.exposeFunction('__lanjianVault', async (text) => {
    const { action, payload, held } = JSON.parse(text);
    calls.push({ action, payload });
    let answer;
    if (!overrides[action]) {
      answer = await core.call(action, payload, label, held);
    } else {
      try {
        answer = { result: JSON.stringify(await overrides[action](payload, core)) };
      } catch (error) {
        answer = { error: error.message };
      }
    }
    if (hold) await hold(action, payload);
    return answer;
  });
  await page.exposeFunction('__lanjianShell', (text) => shell.handle(text));
  await page.addInitScript(BRIDGE);
  if (before) await before(page);
  const forward = (message) => {
    if (message.event !== 'vault-changed' || page.isClosed()) return;
    const detail = message.sender === undefined ? null : { sender: message.sender };
    page.evaluate((sent) => window.dispatchEvent(new CustomEvent('vault-changed', { detail: sent })), detail).catch(() => {});
  };
  core.listeners.add(forward);
  await page.goto(`${ORIGIN}/index.html${quick ? '?quick=1' : ''}`);
  await page.locator(ready).waitFor();
  return {
    page,
    shell,
    problems,
    calls,
    async close() {
      core.listeners.delete(forward);
      await context.close();
    },
  };
}

// A prompt as the core's `save` takes it.
function prompt(fields) {
  return {
    id: '',
    title: '',
    body: '',
    tags: [],
    created_at: '',
    updated_at: '',
    last_used_at: null,
    deleted_at: null,
    purged_at: null,
    conflict_of: null,
    revision: 0,
    ...fields,
  };
}

async function seed(core, prompts) {
  for (const fields of prompts) await core.vault('save', prompt(fields));
  return (await core.vault('snapshot')).entries;
}

// Waits until `check` (sync or async) holds, polling; fails with `message` after about 3 s.
async function until(check, message) {
  for (let i = 0; i < 100; i += 1) {
    if (await check()) return;
    await new Promise((resolve) => setTimeout(resolve, 30));
  }
  throw new Error(`gave up waiting: ${message}`);
}

// The life of each test in a file: a fresh core, and the page it opened closed afterwards,
// having logged no errors. `life.open(options)` opens the page and answers it.
function pageLife() {
  const { after, beforeEach, afterEach } = require('node:test');
  const assert = require('node:assert/strict');
  const life = {
    core: null,
    opened: null,
    async open(options) {
      life.opened = await openPage(life.core, options);
      return life.opened.page;
    },
  };
  beforeEach(() => {
    life.core = new Core();
  });
  afterEach(async () => {
    if (life.opened) {
      assert.deepEqual(life.opened.problems, [], 'the page logged no errors');
      await life.opened.close();
    }
    life.opened = null;
    await life.core.stop();
  });
  after(closeBrowser);
  return life;
}

module.exports = { pageLife, Core, FakeShell, openPage, closeBrowser, seed, prompt, until, launchBrowser, servePage, ORIGIN, MAIN_LABEL };
