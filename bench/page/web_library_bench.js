'use strict';

// Measures the web library of a running lanjian-server in headless Chromium with a large
// library (the page benchmark's generated prompts, pushed through the page's own sync route):
//   - loading `/` in a fresh browser (nothing cached): first paint, and the first rows drawn
//     (script done and the next frame), median of the loads;
//   - the same page reloaded (its assets and prompts revalidated by tag);
//   - keystroke in the search box → updated list (median and worst of 20 keystrokes);
//   - the server's CPU time per load, from /proc/<pid>/stat (user + system) over the loads.
// SQLite by default; inside tests/server/with-postgres, PostgreSQL.
//
//   node bench/page/web_library_bench.js [count...]      (default: 1000 10000)

const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { startServer, launchChromium } = require('../../tests/server/lanjian_processes');
const { signedInPage } = require('../../tests/web/web_session');
const { generatedEntries } = require('./generated_library');
const { timeKeystrokes, median } = require('./keystrokes');

const LOADS = 10;
const ACCOUNT = { email: 'bench@example.com', password: 'the bench password' };
const TICKS_PER_SECOND = Number(execFileSync('getconf', ['CLK_TCK']));

// The server's user + system time so far, in ms.
function cpuMs(pid) {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  // utime and stime are the 14th and 15th fields; the text after the name starts at the 3rd.
  return ((Number(fields[11]) + Number(fields[12])) * 1000) / TICKS_PER_SECOND;
}

// Pushed from the page, five a request as a device does, a few requests at once.
async function fill(page, count) {
  const { entries } = generatedEntries(count);
  // New to the server: revision 0, and each change its own operation (made in the page).
  const prompts = entries.map((prompt) => ({ ...prompt, revision: 0 }));
  const AT_ONCE = 8;
  const batches = [];
  for (let at = 0; at < prompts.length; at += 5) batches.push(prompts.slice(at, at + 5));
  for (let at = 0; at < batches.length; at += AT_ONCE) {
    await page.evaluate(async (group) => {
      const token = document.querySelector('meta[name="csrf-token"]').content;
      await Promise.all(
        group.map(async (batch) => {
          const changes = batch.map((prompt) => ({ ...prompt, base_revision: 0, operation_id: crypto.randomUUID(), purged: false }));
          const response = await fetch('/web/sync', {
            method: 'POST',
            headers: { 'Content-Type': 'application/json', 'X-CSRF-Token': token },
            body: JSON.stringify({ changes, protocol: 2 }),
          });
          if (!response.ok) throw new Error(`push: ${response.status} ${await response.text()}`);
        }),
      );
    }, batches.slice(at, at + AT_ONCE));
  }
}

// In the page from its first byte: the moment the first rows are in #list, and the frame after.
const WATCH_LIST = `(() => {
  window.__listDrawn = new Promise((resolve) => {
    const observer = new MutationObserver(() => {
      if (!document.querySelector('#list li.row')) return;
      observer.disconnect();
      const drawn = performance.now();
      requestAnimationFrame(() => setTimeout(() => resolve([drawn, performance.now()]), 0));
    });
    observer.observe(document, { childList: true, subtree: true });
  });
})();`;

async function timedLoad(page, url) {
  await page.goto(url);
  const [drawn, frame] = await page.evaluate(() => window.__listDrawn);
  const paint = await page.evaluate(() => performance.getEntriesByName('first-paint')[0]?.startTime ?? NaN);
  return { paint, drawn, frame };
}

async function measure(browser, count) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'lanjian-web-bench-'));
  const server = await startServer(path.join(root, 'server'), [ACCOUNT], ['--max-prompts', String(count * 2)]);
  try {
    const owner = await signedInPage(browser, server, ACCOUNT);
    await fill(owner.page, count);
    const cookies = await owner.context.cookies();
    await owner.context.close();

    // Fresh browsers: every asset and the prompts fetched whole.
    const fresh = [];
    let before = cpuMs(server.pid);
    for (let i = 0; i < LOADS; i += 1) {
      const context = await browser.newContext({ locale: 'zh-CN', viewport: { width: 980, height: 720 } });
      await context.addCookies(cookies);
      await context.addInitScript(WATCH_LIST);
      fresh.push(await timedLoad(await context.newPage(), `${server.url}/`));
      await context.close();
    }
    const freshCpu = (cpuMs(server.pid) - before) / LOADS;

    // One browser reloading: the assets and the prompts answered by tag.
    const context = await browser.newContext({ locale: 'zh-CN', viewport: { width: 980, height: 720 } });
    await context.addCookies(cookies);
    await context.addInitScript(WATCH_LIST);
    const page = await context.newPage();
    await timedLoad(page, `${server.url}/`);
    const reloads = [];
    before = cpuMs(server.pid);
    for (let i = 0; i < LOADS; i += 1) reloads.push(await timedLoad(page, `${server.url}/`));
    const reloadCpu = (cpuMs(server.pid) - before) / LOADS;

    const strokes = await timeKeystrokes(page, () => {
      window.__pending = new Promise((resolve) => {
        const observer = new MutationObserver(() => {
          observer.disconnect();
          const done = performance.now();
          requestAnimationFrame(() => setTimeout(() => resolve([done, performance.now()]), 0));
        });
        observer.observe(document.getElementById('list'), { childList: true });
      });
    });
    await context.close();
    return {
      count,
      paint: median(fresh.map((load) => load.paint)),
      drawn: median(fresh.map((load) => load.drawn)),
      frame: median(fresh.map((load) => load.frame)),
      reloadFrame: median(reloads.map((load) => load.frame)),
      freshCpu,
      reloadCpu,
      keyScript: median(strokes.map((stroke) => stroke.script)),
      keyFrame: median(strokes.map((stroke) => stroke.frame)),
      keyWorst: Math.max(...strokes.map((stroke) => stroke.frame)),
    };
  } finally {
    await server.stop();
    fs.rmSync(root, { recursive: true, force: true });
  }
}

async function main() {
  const counts = process.argv.slice(2).map(Number);
  const browser = await launchChromium();
  try {
    for (const count of counts.length > 0 ? counts : [1000, 10000]) {
      const r = await measure(browser, count);
      const ms = (value) => `${value.toFixed(1)} ms`;
      console.log(
        `${r.count} prompts: fresh load → first paint ${ms(r.paint)}, first rows ${ms(r.drawn)} (next frame ${ms(r.frame)}); ` +
          `reload → rows' frame ${ms(r.reloadFrame)}; keystroke → list median ${ms(r.keyScript)} ` +
          `(next frame ${ms(r.keyFrame)}, worst ${ms(r.keyWorst)}); ` +
          `server CPU per load: fresh ${ms(r.freshCpu)}, reload ${ms(r.reloadCpu)}`,
      );
    }
  } finally {
    await browser.close();
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
