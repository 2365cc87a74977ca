'use strict';

// Templates against the real core: each form of field and what its form control starts with,
// the values the page fills in by itself on a fixed clock, the values remembered per prompt,
// includes (and the circles and missing titles they refuse), and the editor's marks with what
// it says about each malformed variable, in both languages.

const { describe, test } = require('node:test');
const assert = require('node:assert/strict');
const { pageLife, seed, until } = require('./harness');

const life = pageLife();

const dialog = (page) => page.locator('dialog[open]');
const toast = (page) => page.locator('.toast');
const clipboard = (page) => page.evaluate(() => navigator.clipboard.readText());
const rowButton = (page, title) => page.locator('#list button[data-id]').filter({ has: page.locator('.row-title', { hasText: new RegExp(`^${title}$`) }) });

async function setLocale(locale) {
  const settings = (await life.core.vault('snapshot')).settings;
  await life.core.vault('settings', { ...settings, locale });
}

async function openPrompt(page, title) {
  await rowButton(page, title).click();
  await until(async () => (await page.locator('#editor-form [name="title"]').inputValue()) === title, `${title} is open`);
}

// Opens the prompt, presses Copy and answers what the form shows: for each field its label,
// its control's tag, its value and (for a choice) its options.
async function openForm(page, title) {
  await openPrompt(page, title);
  await page.locator('[data-action="copy"]').click();
  const form = dialog(page);
  await form.waitFor();
  return form.locator('.field').evaluateAll((labels) =>
    labels.map((label) => {
      const control = label.querySelector('[data-variable]');
      const shown = { label: label.querySelector('span').textContent, control: control.tagName.toLowerCase(), value: control.value };
      if (control.tagName === 'SELECT') shown.options = [...control.options].map((option) => option.value);
      return shown;
    }),
  );
}

// Writes something else on the clipboard, so that a copy that happened is told from one that
// did not.
const blankClipboard = (page) => page.evaluate(() => navigator.clipboard.writeText('-'));

async function copied(page, expected) {
  await until(async () => (await clipboard(page)) === expected, `the clipboard holds ${JSON.stringify(expected)}`);
}

describe('the form', () => {
  // `fill(form)` answers the form as a person would; `shown` is what the form starts with.
  const CASES = [
    {
      title: 'Choice',
      body: 'Tone: {{tone|formal, casual ,brief}}.',
      shown: [{ label: 'tone', control: 'select', value: 'formal', options: ['formal', 'casual', 'brief'] }],
      fill: async (form) => {
        await form.locator('select').selectOption('casual');
        await form.locator('select').press('Enter');
      },
      text: 'Tone: casual.',
    },
    {
      title: 'Full-width commas',
      body: '{{语气|正式，随意}}',
      shown: [{ label: '语气', control: 'select', value: '正式', options: ['正式', '随意'] }],
      fill: (form) => form.locator('select').press('Enter'),
      text: '正式',
    },
    {
      title: 'Default',
      body: 'Dear {{ name = Ada Lovelace }},',
      shown: [{ label: 'name', control: 'input', value: 'Ada Lovelace' }],
      fill: (form) => form.locator('input').press('Enter'),
      text: 'Dear Ada Lovelace,',
    },
    {
      title: 'Lines',
      body: 'Notes:\n{{notes:long}}\nEnd',
      shown: [{ label: 'notes', control: 'textarea', value: '' }],
      fill: async (form) => {
        const lines = form.locator('textarea');
        await lines.press('o');
        await lines.press('Enter');
        await lines.press('k');
        await lines.press('Control+Enter');
      },
      text: 'Notes:\no\nk\nEnd',
    },
    {
      title: 'Lines with a default',
      body: '{{notes:long=first\\nsecond}}',
      shown: [{ label: 'notes', control: 'textarea', value: 'first\\nsecond' }],
      fill: (form) => form.locator('button[data-choice="fill"]').click(),
      text: 'first\\nsecond',
    },
    {
      title: 'One field per name',
      body: '{{who}} chose {{pick|a,b}}; {{who}} again chose {{pick}}.',
      shown: [
        { label: 'who', control: 'input', value: '' },
        { label: 'pick', control: 'select', value: 'a', options: ['a', 'b'] },
      ],
      fill: async (form) => {
        await form.locator('input').fill('Bo');
        await form.locator('select').selectOption('b');
        await form.locator('input').press('Enter');
      },
      text: 'Bo chose b; Bo again chose b.',
    },
    {
      title: 'Names objects have',
      body: '{{__proto__}}/{{constructor}}',
      shown: [
        { label: '__proto__', control: 'input', value: '' },
        { label: 'constructor', control: 'input', value: '' },
      ],
      fill: async (form) => {
        await form.locator('input').first().fill('p');
        await form.locator('input').last().fill('c');
        await form.locator('input').last().press('Enter');
      },
      text: 'p/c',
    },
    {
      title: 'Include',
      body: '{{> Greeting}} Then {{ask=help}}. \\{{kept}}',
      shown: [
        { label: 'name', control: 'input', value: 'you' },
        { label: 'ask', control: 'input', value: 'help' },
      ],
      fill: (form) => form.locator('input').first().press('Enter'),
      text: 'Hello you, {{as is}}! Then help. {{kept}}',
    },
    {
      title: 'Include without fields',
      body: '[{{> Plain}}]',
      shown: null,
      text: '[plain words]',
    },
    {
      title: 'Malformed kept as typed',
      body: '{{user.name}} and {{x}} and {{',
      shown: [{ label: 'x', control: 'input', value: '' }],
      fill: async (form) => {
        await form.locator('input').fill('1');
        await form.locator('input').press('Enter');
      },
      text: '{{user.name}} and 1 and {{',
    },
  ];

  test('each form of field: its control, what it starts with, and the text copied', async () => {
    await seed(life.core, [
      ...CASES.map(({ title, body }) => ({ title, body, tags: [] })),
      { title: 'Greeting', body: 'Hello {{name=you}}, \\{{as is}}!', tags: [] },
      { title: 'Plain', body: 'plain words', tags: [] },
    ]);
    const page = await life.open();
    for (const { title, shown, fill, text } of CASES) {
      await blankClipboard(page);
      if (shown === null) {
        await openPrompt(page, title);
        await page.locator('[data-action="copy"]').click();
      } else {
        assert.deepEqual(await openForm(page, title), shown, `${title}: the form`);
        await fill(dialog(page));
      }
      await copied(page, text);
      assert.equal(await dialog(page).count(), 0, `${title}: the form closed`);
    }
  });

  test('Tab goes through the fields in order, then the buttons; Esc copies nothing', async () => {
    await seed(life.core, [{ title: 'Three', body: '{{a}} {{b|x,y}} {{c:long}}', tags: [] }]);
    const page = await life.open();
    await blankClipboard(page);
    await openForm(page, 'Three');
    const focused = () => page.evaluate(() => document.activeElement.dataset.variable ?? document.activeElement.dataset.choice);
    await until(async () => (await focused()) === '0', 'the first field has the keyboard');
    const order = [];
    for (let i = 0; i < 4; i += 1) {
      await page.keyboard.press('Tab');
      order.push(await focused());
    }
    assert.deepEqual(order, ['1', '2', 'cancel', 'fill']);
    await page.keyboard.press('Escape');
    await until(async () => (await dialog(page).count()) === 0, 'the form closed');
    assert.equal(await clipboard(page), '-');
    assert.deepEqual((await life.core.vault('snapshot')).usage, {});
  });
});

describe('values the page fills in', () => {
  // Wednesday 31 January 2024, 10:05:09 local time: month ends and a leap year show.
  const NOW = '2024-01-31T10:05:09';
  const CASES = [
    ['zh', '{{date}} {{time}}', '2024-01-31 10:05'],
    ['zh', '{{date:YYYY/M/D HH:mm:ss}}', '2024/1/31 10:05:09'],
    ['zh', '{{date:YY.MM.DD H[h] [YYYY]}}', '24.01.31 10h YYYY'],
    ['zh', '{{time:HH[时]mm[分]}}', '10时05分'],
    ['zh', '{{date+1d}} {{date - 1w}} {{date+2w:M/D}}', '2024-02-01 2024-01-24 2/14'],
    ['zh', '{{date+1m}} {{date+13m}} {{date-1y}} {{date+0d}}', '2024-02-29 2025-02-28 2023-01-31 2024-01-31'],
    ['zh', '{{weekday}}，{{weekday+1d}}，{{date:ddd}}', '星期三，星期四，周三'],
    ['en', '{{weekday}}, {{weekday-3d}}, {{date:ddd D}}', 'Wednesday, Sunday, Wed 31'],
    ['zh', '{{date-of-birth}}', null],
  ];

  test('dates shifted and formatted, weekdays in the interface language', async () => {
    for (const [i, [locale, body, text]] of CASES.entries()) {
      await setLocale(locale);
      await seed(life.core, [{ title: `Dated ${i}`, body, tags: [] }]);
      const page = await life.open({ before: (opened) => opened.clock.setFixedTime(new Date(NOW)) });
      await blankClipboard(page);
      await openPrompt(page, `Dated ${i}`);
      await page.locator('[data-action="copy"]').click();
      if (text === null) {
        // A name that only starts like a built-in one is the person's to fill.
        assert.deepEqual(await dialog(page).locator('.field span').allTextContents(), ['date-of-birth']);
        await dialog(page).locator('input').fill('1815-12-10');
        await dialog(page).locator('input').press('Enter');
        await copied(page, '1815-12-10');
      } else {
        await copied(page, text);
      }
      assert.deepEqual(life.opened.problems, [], body);
      await life.opened.close();
      life.opened = null;
    }
  });

  test('a UUID is new for each copy and the same wherever it stands in one', async () => {
    await seed(life.core, [{ title: 'Ids', body: '{{uuid}} {{ uuid }}', tags: [] }]);
    const page = await life.open();
    const ids = [];
    for (let i = 0; i < 2; i += 1) {
      await blankClipboard(page);
      await openPrompt(page, 'Ids');
      await page.locator('[data-action="copy"]').click();
      await until(async () => (await clipboard(page)) !== '-', 'copied');
      const [first, second] = (await clipboard(page)).split(' ');
      assert.match(first, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
      assert.equal(second, first);
      ids.push(first);
    }
    assert.notEqual(ids[0], ids[1]);
  });
});

describe('the selected text', () => {
  // The desktop answers `selection` with what is selected; what the form's own fields select
  // moves it, so the text filled in is the one asked for when the copy started.
  test('{{selection}} is the selection when the copy starts, asked for only when used', async () => {
    const CASES = [
      { body: 'Fix: {{selection}} ({{tone=kind}})', selection: 'teh typo', form: true, text: 'Fix: teh typo (kind)' },
      { body: '«{{ selection }}»', selection: '', form: false, text: '«»' },
      { body: '{{selection}}\n{{selection}}', selection: '多行\n文字', form: false, text: '多行\n文字\n多行\n文字' },
      { body: 'No selection here {{clipboard}}', selection: 'unused', form: false, text: 'No selection here -', asks: false },
    ];
    for (const [i, { body, selection, form, text, asks = true }] of CASES.entries()) {
      await seed(life.core, [{ title: `Selected ${i}`, body, tags: [] }]);
      const page = await life.open();
      const { shell } = life.opened;
      shell.selection = selection;
      await blankClipboard(page);
      await openPrompt(page, `Selected ${i}`);
      await page.locator('[data-action="copy"]').click();
      if (form) {
        await dialog(page).waitFor();
        shell.selection = 'kind';
        await dialog(page).locator('input').press('Enter');
      }
      await copied(page, text);
      assert.deepEqual(shell.actions().filter((action) => action === 'selection'), asks ? ['selection'] : [], body);
      await life.opened.close();
      life.opened = null;
    }
  });
});

describe('remembered values', () => {
  test('each field starts from its last value, a dropped option or an empty value from the default', async () => {
    const [entry] = await seed(life.core, [{ title: 'Memo', body: '{{tone|formal,casual}} {{name=Ada}} {{notes:long}}', tags: [] }]);
    const page = await life.open();
    await openForm(page, 'Memo');
    const form = dialog(page);
    await form.locator('select').selectOption('casual');
    await form.locator('input').fill('Bob');
    await form.locator('textarea').fill('one\ntwo');
    await form.locator('button[data-choice="fill"]').click();
    await copied(page, 'casual Bob one\ntwo');
    await until(async () => (await life.core.vault('snapshot')).usage[entry.id]?.count === 1, 'the use is recorded');
    assert.deepEqual((await life.core.vault('snapshot')).usage[entry.id].values, { name: 'Bob', notes: 'one\ntwo', tone: 'casual' });

    const shown = (fields) => fields.map((field) => field.value);
    await page.locator('[data-action="copy"]').click();
    assert.deepEqual(await form.locator('[data-variable]').evaluateAll((controls) => controls.map((control) => control.value)), ['casual', 'Bob', 'one\ntwo']);
    // Cleared this time: the next form starts from the default again.
    await form.locator('input').fill('');
    await form.locator('input').press('Enter');
    await copied(page, 'casual  one\ntwo');

    // The option remembered is no longer offered: the first one is.
    await life.core.vault('save', { ...(await life.core.vault('snapshot')).entries[0], body: '{{tone|formal,brief}} {{name=Ada}} {{notes:long}}' });
    await until(async () => (await page.locator('#editor-form [name="body"]').inputValue()).includes('brief'), 'the edit arrived');
    assert.deepEqual(shown(await openForm(page, 'Memo')), ['formal', 'Ada', 'one\ntwo']);
    await page.keyboard.press('Escape');
  });
});

describe('includes', () => {
  const REFUSALS = [
    ['A circle', 'Loop A', '引入绕回了自身：Loop A → Loop B → Loop A。'],
    ['itself', 'Self', '引入绕回了自身：Self → Self。'],
    ['a missing title', 'Lost', '没有标题为“Nowhere”的提示词可以引入。'],
    ['a prompt in the trash', 'To binned', '没有标题为“Binned”的提示词可以引入。'],
  ];

  test('a circle, a missing or binned prompt refuse the copy with a clear message and record nothing', async () => {
    const entries = await seed(life.core, [
      { title: 'Loop A', body: 'A {{x}} {{> Loop B}}', tags: [] },
      { title: 'Loop B', body: 'B {{> Loop A}}', tags: [] },
      { title: 'Self', body: 'me {{> Self}}', tags: [] },
      { title: 'Lost', body: '{{> Nowhere}}', tags: [] },
      { title: 'To binned', body: '{{> Binned}}', tags: [] },
      { title: 'Binned', body: 'gone', tags: [] },
    ]);
    await life.core.vault('delete', { id: entries.find((entry) => entry.title === 'Binned').id });
    const page = await life.open();
    await blankClipboard(page);
    for (const [what, title, message] of REFUSALS) {
      await openPrompt(page, title);
      await page.locator('[data-action="copy"]').click();
      await toast(page).filter({ hasText: message }).waitFor();
      assert.equal(await dialog(page).count(), 0, `${what}: no form`);
    }
    assert.equal(await clipboard(page), '-');
    assert.deepEqual((await life.core.vault('snapshot')).usage, {});
  });

  test('the text copied is the one in the editor, unsaved edits and all', async () => {
    await seed(life.core, [
      { title: 'Outer', body: 'outer', tags: [] },
      { title: 'Part', body: 'the part', tags: [] },
    ]);
    const page = await life.open();
    await openPrompt(page, 'Outer');
    await blankClipboard(page);
    await page.locator('#editor-form [name="body"]').fill('<{{> Part}}>');
    await page.locator('[data-action="copy"]').click();
    await copied(page, '<the part>');
  });
});

describe('the editor marks', () => {
  // For each body: the class of each mark in order, and what the list under the body says.
  const CASES = [
    ['{{a}} {{b=1}} {{c|x,y}} {{d:long}} {{date+1d:YYYY}} {{weekday}} {{uuid}} {{clipboard}} {{> Other}} \\{{', 'variable × 9, literal', []],
    ['{{user.name}}', 'malformed', ['{{user.name}} 名称只能含文字、数字、_、- 和空格；默认值写在 = 后，选项写在 | 后。要原样保留花括号，写作 \\{{。']],
    ['{{ }}', 'malformed', ['{{ }} 空变量：在花括号里写上名称。']],
    ['{{x', 'malformed', ['{{ 没有闭合：变量在同一行里以 }} 结束。']],
    ['{{date+1x}}', 'malformed', ['{{date+1x}} 日期偏移写作 +1d、-2w、+1m 或 -1y（天、周、月、年，最多四位数）。']],
    ['{{date+12345d}}', 'malformed', ['{{date+12345d}} 日期偏移写作 +1d、-2w、+1m 或 -1y（天、周、月、年，最多四位数）。']],
    ['{{date:hello}}', 'malformed', ['{{date:hello}} 日期格式至少要含一个部分：YYYY、YY、MM、M、DD、D、HH、H、mm、ss、dddd、ddd。']],
    ['{{x:short}}', 'malformed', ['{{x:short}} 没有“short”这种类型：只有 :long（多行）。']],
    ['{{x:long|a,b}}', 'malformed', ['{{x:long|a,b}} 多行变量不能带选项。']],
    ['{{x|a,,b}}', 'malformed', ['{{x|a,,b}} 选项之间用逗号分隔，每一项都不能为空。']],
    ['{{uuid=1}}', 'malformed', ['{{uuid=1}} uuid 由应用自动填写，不能带默认值、选项或类型。']],
    ['{{x}} {{x|a,b}} {{x=c}} {{x|a,b}}', 'variable, variable, malformed, variable', ['{{x=c}} “x”在前面已有另一种写法；同名变量只填一次，再次使用时写 {{x}}。']],
    ['{{>}}', 'malformed', ['{{>}} 写上要引入的提示词标题，如 {{> 周报}}。']],
    ['{{> Nowhere}}', 'malformed', ['{{> Nowhere}} 没有标题为“Nowhere”的提示词可以引入。']],
    ['{{> Marks}}', 'malformed', ['{{> Marks}} 引入绕回了自身：Marks → Marks。']],
    ['{{> Other}}', 'malformed', ['{{> Other}} 引入绕回了自身：Marks → Other → Marks。'], '{{> Marks}}'],
    // A name keeps one form across the prompts it includes, whichever comes first.
    ['{{> Other}} {{x|a,b}} {{x}}', 'variable, malformed, variable', ['{{x|a,b}} “x”在前面已有另一种写法；同名变量只填一次，再次使用时写 {{x}}。'], '{{x=1}} {{bad.name}}'],
    ['{{x|a,b}} {{> Other}}', 'variable, malformed', ['{{> Other}} “x”在前面已有另一种写法；同名变量只填一次，再次使用时写 {{x}}。'], '{{x=1}}'],
  ];

  const classes = (page) => page.locator('.body-marks mark').evaluateAll((marks) => marks.map((mark) => mark.className));
  const said = (page) => page.locator('#body-problems li').allTextContents();
  const expand = (summary) => summary.split(', ').flatMap((part) => (part.includes(' × ') ? Array(Number(part.split(' × ')[1])).fill(part.split(' × ')[0]) : [part]));

  test('each variable is marked, and each malformed one says what is wrong as it is typed', async () => {
    const entries = await seed(life.core, [
      { title: 'Marks', body: 'x', tags: [] },
      { title: 'Other', body: 'other', tags: [] },
    ]);
    const idOf = (title) => entries.find((entry) => entry.title === title).id;
    const current = async (title) => (await life.core.vault('snapshot')).entries.find((entry) => entry.id === idOf(title));
    const page = await life.open();
    for (const [body, summary, problems, otherBody = 'other'] of CASES) {
      if ((await current('Other')).body !== otherBody) await life.core.vault('save', { ...(await current('Other')), body: otherBody });
      await until(async () => (await page.evaluate(() => state.snapshot.entries.map((entry) => entry.body))).includes(otherBody), 'the include arrived');
      await openPrompt(page, 'Marks');
      await page.locator('#editor-form [name="body"]').fill(body);
      assert.deepEqual(await classes(page), expand(summary), body);
      assert.deepEqual(await said(page), problems, body);
      assert.equal(await page.locator('#body-problems').isVisible(), problems.length > 0, body);
      // Saved, the prompt shows the same marks when it is opened again.
      await page.locator('#save-button').click();
      await until(async () => (await current('Marks')).body === body, 'saved');
      await page.locator('[data-action="new"]').click();
      await openPrompt(page, 'Marks');
      assert.deepEqual(await said(page), problems, `${body}, opened again`);
    }
  });

  test('the English words', async () => {
    await setLocale('en');
    await seed(life.core, [{ title: 'Marks', body: '{{x:short}} {{> Nowhere}}', tags: [] }]);
    const page = await life.open();
    await openPrompt(page, 'Marks');
    assert.deepEqual(await said(page), [
      '{{x:short}} There is no kind “short”: the only kind is :long (several lines).',
      '{{> Nowhere}} No prompt titled “Nowhere” to include.',
    ]);
    await page.locator('[data-action="copy"]').click();
    await toast(page).filter({ hasText: 'No prompt titled “Nowhere” to include.' }).waitFor();
  });
});
