'use strict';

// A generated library for the benchmarks: realistic bodies, mixed Chinese and English, a few
// tags; deterministic, so every run measures the same library.

// A small deterministic generator, so every run measures the same library.
function generator(seed) {
  let state = seed >>> 0;
  return () => {
    state = (state * 1664525 + 1013904223) >>> 0;
    return state / 2 ** 32;
  };
}

const SENTENCES = [
  'You are an experienced editor. Rewrite the following text so that it is clear, concise and friendly, keeping every fact. ',
  'List the three most important risks, how likely each is, and what we can do this week to reduce it. ',
  'Review the code below for correctness, naming, error handling and missing tests; suggest the smallest fix first. ',
  'Summarise the meeting notes into decisions, open questions and action items with owners and due dates. ',
  '请根据以下要点写一份周报：本周完成的工作、下周计划、遇到的风险与需要的帮助。语气简洁，条理清楚。',
  '把下面的中文翻译成自然、地道的英文，保留专业术语，不要逐字直译；翻译后列出你不确定的词。',
  '你是一名资深产品经理。请阅读用户反馈，归纳出最常见的五类问题，并为每类给出一个可以在两周内完成的改进。',
  'Write a polite reply to the customer: acknowledge the problem, explain what happened in plain words and say what happens next. ',
  '请检查下面的 SQL 查询是否会在大表上走全表扫描，并给出需要的索引和改写后的语句。',
  'Explain this concept to a new colleague in five short paragraphs with one concrete example each. ',
];
const TAGS = ['工作', '写作', 'dev', 'review', '翻译', 'email', '会议', 'sql', '产品', 'research', '周报', 'ideas'];

// `count` prompts as a device stores them, and the generator, to draw more from the same run.
function generatedEntries(count) {
  const random = generator(count);
  const entries = [];
  for (let i = 0; i < count; i += 1) {
    const length = 300 + Math.floor(random() * random() * 6000);
    let body = '';
    while (body.length < length) body += SENTENCES[Math.floor(random() * SENTENCES.length)];
    const tags = [];
    for (let t = Math.floor(random() * 4); t > 0; t -= 1) tags.push(TAGS[Math.floor(random() * TAGS.length)]);
    const id = `${i.toString(16).padStart(8, '0')}-0000-4000-8000-${Math.floor(random() * 2 ** 48).toString(16).padStart(12, '0')}`;
    entries.push({
      base_revision: 0,
      body,
      conflict_of: null,
      created_at: '2025-01-01T00:00:00.000Z',
      deleted_at: random() < 0.02 ? '2025-02-01T00:00:00.000Z' : null,
      id,
      last_used_at: null,
      operation_id: null,
      purged_at: null,
      revision: 1,
      tags: [...new Set(tags)],
      title: `${SENTENCES[i % SENTENCES.length].slice(0, 18).trim()} #${i}`,
      updated_at: '2025-01-01T00:00:00.000Z',
    });
  }
  return { entries, random };
}

module.exports = { generatedEntries };
