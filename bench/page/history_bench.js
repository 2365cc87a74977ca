'use strict';

// Opens the history of one prompt with 100 earlier wordings of about 10 KB each (mixed
// Chinese and English, a few sentences changed between wordings), against the real core
// (`lanjian-cli session`), and measures in headless Chromium:
//   - the click on "历史版本" → the dialog with the newest version compared (the core's answer
//     of 100 versions, the diff and the render);
//   - each version chosen → its comparison drawn (median and worst of 100).
//
//   node bench/page/history_bench.js [versions] [kilobytes]      (default: 100 10)

const { Core, openPage, closeBrowser, seed, prompt } = require('../../tests/page/harness');

const SENTENCES = [
  '请根据以下要点写一份周报：本周完成的工作、下周计划、遇到的风险与需要的帮助。',
  'Review the code below for correctness, naming, error handling and missing tests. ',
  '把下面的中文翻译成自然、地道的英文，保留专业术语，不要逐字直译。',
  'Summarise the meeting notes into decisions, open questions and action items. ',
  '你是一名资深产品经理。请阅读用户反馈，归纳出最常见的五类问题。',
];

function body(kilobytes, round) {
  const sentences = [];
  let size = 0;
  for (let i = 0; size < kilobytes * 1024; i += 1) {
    // Every wording changes a few sentences of the one before.
    const sentence = i % 17 === round % 17 ? `第 ${round} 稿：${SENTENCES[i % SENTENCES.length]}` : SENTENCES[i % SENTENCES.length];
    sentences.push(sentence);
    size += Buffer.byteLength(sentence);
  }
  return sentences.join('');
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

async function main() {
  const versions = Number(process.argv[2] || 100);
  const kilobytes = Number(process.argv[3] || 10);
  const core = new Core();
  try {
    const [first] = await seed(core, [{ title: 'History', body: body(kilobytes, 0), tags: [] }]);
    for (let round = 1; round <= versions; round += 1) {
      const current = (await core.vault('snapshot')).entries[0];
      await core.vault('save', prompt({ ...current, body: body(kilobytes, round) }));
    }
    const { page, close } = await openPage(core);
    await page.locator(`#list button[data-id="${first.id}"]`).click();
    const opening = await page.evaluate(async () => {
      const start = performance.now();
      document.querySelector('[data-action="history"]').click();
      while (!document.querySelector('dialog[open] .diff')) await new Promise((resolve) => setTimeout(resolve, 0));
      await new Promise((resolve) => requestAnimationFrame(() => resolve()));
      return performance.now() - start;
    });
    const chosen = await page.evaluate(async () => {
      const times = [];
      for (const button of document.querySelectorAll('dialog[open] .versions button')) {
        const start = performance.now();
        button.click();
        await new Promise((resolve) => requestAnimationFrame(() => resolve()));
        times.push(performance.now() - start);
      }
      return times;
    });
    console.log(`history of ${versions} versions at ${kilobytes} KB: open → compared ${opening.toFixed(1)} ms`);
    console.log(`choose a version → compared: median ${median(chosen).toFixed(1)} ms, worst ${Math.max(...chosen).toFixed(1)} ms`);
    await close();
  } finally {
    await core.stop();
    await closeBrowser();
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
