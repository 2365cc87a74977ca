'use strict';

// A browser signed in to the web library of a running lanjian-server, and what the tests ask
// of it: prompts put in through the page's own push, the rows shown, and every sign that
// something ran which should not have (a dialog, a console error such as a policy violation,
// an uncaught error).

const { before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { startServer, launchChromium } = require('../server/lanjian_processes');

const SIGNED_IN_PAGE = '#list li';

// One server with `accounts` ({email, password}) and one Chromium for a test file: started
// before its tests, stopped and removed after them. The answer's `root`, `server` and `browser`
// are there once the tests run.
function serverForTests(accounts) {
  const running = {};
  before(async () => {
    running.root = fs.mkdtempSync(path.join(os.tmpdir(), 'lanjian-web-'));
    running.server = await startServer(path.join(running.root, 'server'), accounts);
    running.browser = await launchChromium();
  });
  after(async () => {
    await running.browser?.close();
    await running.server?.stop();
    fs.rmSync(running.root, { recursive: true, force: true });
  });
  return running;
}

// A fresh context (no cookie) with `options` (locale, viewport, permissions...).
async function openPage(browser, server, options = {}) {
  const context = await browser.newContext({ locale: 'zh-CN', ...options });
  const page = await context.newPage();
  const problems = [];
  page.on('dialog', (dialog) => {
    problems.push(`dialog: ${dialog.message()}`);
    dialog.dismiss();
  });
  page.on('console', (message) => {
    if (message.type() === 'error') problems.push(`console: ${message.text()}`);
  });
  page.on('pageerror', (error) => problems.push(`error: ${error.message}`));
  return { context, page, problems, url: server.url };
}

// Signs in through the server's form without a return link, which leads to the library.
async function signIn(session, { email, password }) {
  const { page, url } = session;
  await page.goto(`${url}/login/`);
  await page.fill('input[name=email]', email);
  await page.fill('input[name=password]', password);
  await Promise.all([page.waitForURL(`${url}/`), page.click('button[type=submit]')]);
  await page.waitForSelector(SIGNED_IN_PAGE);
  await page.waitForFunction(() => !document.querySelector('#list').textContent.includes('…'));
}

async function signedInPage(browser, server, account, options) {
  const session = await openPage(browser, server, options);
  await signIn(session, account);
  return session;
}

// Pushes new prompts ({title, body, tags, at, members: more of the prompt's members}) through the page's sync route, five at a time as a
// device does, and reloads the page to show them. Answers the stored prompts.
async function putPrompts(session, prompts) {
  const stored = await session.page.evaluate(async (list) => {
    const token = document.querySelector('meta[name="csrf-token"]').content;
    const now = new Date().toISOString();
    const kept = [];
    for (let at = 0; at < list.length; at += 5) {
      const changes = list.slice(at, at + 5).map((prompt) => ({
        id: crypto.randomUUID(),
        title: prompt.title,
        body: prompt.body,
        tags: prompt.tags || [],
        created_at: prompt.at || now,
        updated_at: prompt.at || now,
        last_used_at: null,
        deleted_at: null,
        purged_at: null,
        conflict_of: null,
        revision: 0,
        base_revision: 0,
        operation_id: crypto.randomUUID(),
        purged: false,
        ...prompt.members,
      }));
      const response = await fetch('/web/sync', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'X-CSRF-Token': token },
        body: JSON.stringify({ changes, protocol: 2 }),
      });
      if (!response.ok) throw new Error(`push: ${response.status} ${await response.text()}`);
      for (const acknowledgement of (await response.json()).acknowledgements) kept.push(acknowledgement.prompt);
    }
    return kept;
  }, prompts);
  await session.page.reload();
  await session.page.waitForSelector('#list li.row');
  return stored;
}

// The titles of the rows shown, in order.
function rowTitles(page) {
  return page.locator('#list li.row strong').allTextContents();
}

// Types a query and waits for the list to answer it.
async function search(page, query) {
  await page.fill('#search', query);
  await page.waitForFunction((typed) => document.querySelector('#search').value === typed, query);
}

async function openRow(page, title) {
  await page.locator('#list li.row button', { has: page.locator('strong', { hasText: title }) }).first().click();
  await page.waitForSelector('#detail:not([hidden])');
}

function assertNothingRan(session) {
  assert.deepEqual(session.problems, [], 'no dialog, console error or uncaught error');
}

module.exports = { serverForTests, openPage, signIn, signedInPage, putPrompts, rowTitles, search, openRow, assertNothingRan };
