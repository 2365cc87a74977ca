'use strict';

// Measures the library page in headless Chromium with a large library:
//   - snapshot arrival → rendered list: from the moment the core's answer reaches the page's
//     bridge to the rebuilt list (script done) and to the next frame (style and layout done);
//   - keystroke in the search box → updated list (median and worst of 20 keystrokes);
//   - long tasks (over 50 ms) while typing.
// The snapshot is generated here (realistic bodies, mixed Chinese and English); the page's
// own bridge, parse and render run unchanged.
//
//   node bench/page/page_bench.js [count...]      (default: 1000 10000)
//   PAGE_BENCH_KEYS=1 adds each keystroke's times to its list's script done and to the next frame.

const { launchBrowser, servePage, ORIGIN } = require('../../tests/page/harness');
const { generatedEntries } = require('./generated_library');
const { timeKeystrokes, median } = require('./keystrokes');

function snapshotText(count) {
  const { entries, random } = generatedEntries(count);
  entries.sort((a, b) => (a.id < b.id ? -1 : 1));
  // A third of the library used at some time, a few prompts pinned.
  const usage = {};
  const pinned = [];
  for (const entry of entries) {
    if (random() < 0.33) {
      const day = 1 + Math.floor(random() * 28);
      usage[entry.id] = { count: 1 + Math.floor(random() * 40), last_used_at: `2025-02-${String(day).padStart(2, '0')}T10:00:00.000Z` };
    }
    if (random() < 0.002) pinned.push(entry.id);
  }
  return JSON.stringify({
    backup_dir: '/home/user/.local/share/app.lanjian.prompts/backups',
    entries,
    guest_count: count,
    order: 'used',
    owner: 'guest',
    pinned,
    settings: { backup: false, backup_dir: '', locale: 'zh', theme: 'light', tray: true, update_mode: 'manual' },
    status: 'local',
    update_supported: true,
    usage,
    user: null,
    warning: '',
  });
}

// The bridge of the measured page: every call answers with the generated snapshot and marks
// the moment the answer arrives. The text comes from the bench once, in pieces (one message
// of the browser's protocol cannot carry a large library's), and is kept.
const BRIDGE = `(() => {
  window.__arrivals = [];
  let kept = null;
  window.__snapshotText = async () => {
    if (kept === null) {
      const pieces = [];
      for (let i = 0, count = await window.__snapshotPieces(); i < count; i += 1) pieces.push(await window.__snapshotPiece(i));
      kept = pieces.join('');
    }
    return kept;
  };
  const vault = {
    postMessage(text) {
      return window.__snapshotText().then((snapshot) => {
        window.__arrivals.push(performance.now());
        return snapshot;
      });
    },
  };
  const shell = { postMessage: () => Promise.resolve('null') };
  window.webkit = { messageHandlers: { vault, shell } };
  window.__longTasks = [];
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) window.__longTasks.push({ start: entry.startTime, duration: entry.duration });
  }).observe({ type: 'longtask', buffered: true });
})();`;

// In the page: resolves with [script done, next frame] after the next change within #app (a
// search redraws the list alone).
const AWAIT_RENDER = `window.__awaitRender = () => new Promise((resolve) => {
  const observer = new MutationObserver(() => {
    observer.disconnect();
    const scriptDone = performance.now();
    requestAnimationFrame(() => setTimeout(() => resolve([scriptDone, performance.now()]), 0));
  });
  observer.observe(document.getElementById('app'), { childList: true, subtree: true });
});`;

async function measure(browser, count) {
  const text = snapshotText(count);
  const context = await browser.newContext({ viewport: { width: 980, height: 720 } });
  const page = await context.newPage();
  await servePage(page);
  const PIECE = 16 * 1024 * 1024;
  await page.exposeFunction('__snapshotPieces', () => Math.ceil(text.length / PIECE));
  await page.exposeFunction('__snapshotPiece', (i) => text.slice(i * PIECE, (i + 1) * PIECE));
  await page.addInitScript(BRIDGE);
  await page.goto(`${ORIGIN}/index.html`);
  await page.locator('#list li.row').first().waitFor({ timeout: 600_000 });
  await page.evaluate(AWAIT_RENDER);

  // Snapshot arrival → rendered list, as a vault-changed from the other window causes it.
  const arrivals = [];
  for (let i = 0; i < 5; i += 1) {
    const [arrived, scriptDone, frame] = await page.evaluate(async () => {
      const rendered = window.__awaitRender();
      window.dispatchEvent(new CustomEvent('vault-changed'));
      const [done, framed] = await rendered;
      return [window.__arrivals[window.__arrivals.length - 1], done, framed];
    });
    arrivals.push({ script: scriptDone - arrived, frame: frame - arrived });
  }

  // How much of the arrival is parsing the answer's JSON text.
  const parse = await page.evaluate(async () => {
    const answer = await window.__snapshotText();
    const times = [];
    for (let i = 0; i < 5; i += 1) {
      const start = performance.now();
      JSON.parse(answer);
      times.push(performance.now() - start);
    }
    return times.sort((a, b) => a - b)[2];
  });

  const typingStart = await page.evaluate(() => performance.now());
  const strokes = await timeKeystrokes(page, () => {
    window.__pending = window.__awaitRender();
  });
  const longTasks = await page.evaluate((since) => window.__longTasks.filter((task) => task.start >= since), typingStart);
  const rows = await page.locator('#list li.row').count();
  await context.close();
  return {
    count,
    megabytes: text.length / 1e6,
    arrivalScript: median(arrivals.map((a) => a.script)),
    arrivalFrame: median(arrivals.map((a) => a.frame)),
    parse,
    keyScript: median(strokes.map((s) => s.script)),
    keyFrame: median(strokes.map((s) => s.frame)),
    keyWorst: Math.max(...strokes.map((s) => s.frame)),
    longTasks: longTasks.length,
    longestTask: longTasks.reduce((max, task) => Math.max(max, task.duration), 0),
    rowsInDocument: rows,
    strokes,
  };
}

async function main() {
  const counts = process.argv.slice(2).map(Number);
  const browser = await launchBrowser();
  try {
    for (const count of counts.length > 0 ? counts : [1000, 10000]) {
      const r = await measure(browser, count);
      const ms = (value) => `${value.toFixed(1)} ms`;
      console.log(
        `${r.count} prompts (${r.megabytes.toFixed(1)} MB snapshot): ` +
          `snapshot → list ${ms(r.arrivalScript)} (of which JSON.parse ${ms(r.parse)}; next frame ${ms(r.arrivalFrame)}); ` +
          `keystroke → list median ${ms(r.keyScript)} (next frame ${ms(r.keyFrame)}, worst ${ms(r.keyWorst)}); ` +
          `long tasks while typing: ${r.longTasks}${r.longTasks ? `, longest ${ms(r.longestTask)}` : ''}`,
      );
      if (process.env.PAGE_BENCH_KEYS) console.log(r.strokes.map((s) => `${s.key} ${s.script.toFixed(0)}/${s.frame.toFixed(0)}`).join(' | '));
    }
  } finally {
    await browser.close();
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
