'use strict';

// The web library in Chromium against a running lanjian-server (SQLite, or PostgreSQL when
// run inside tests/server/with-postgres): signing in, finding, copying and filling prompts,
// the phone's screen, the languages, escaping, and a browser that is not signed in.

const { describe, test } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { serverForTests, openPage, signedInPage, putPrompts, rowTitles, search, openRow, assertNothingRan } = require('./web_session');

const account = (name) => ({ email: `${name}@example.com`, password: `the password of ${name}` });
const ACCOUNTS = {
  search: account('search'),
  copy: account('copy'),
  fill: account('fill'),
  phone: account('phone'),
  escaping: account('escaping'),
  signedOut: account('signed-out'),
  language: account('language'),
};

const running = serverForTests(Object.values(ACCOUNTS));

describe('finding prompts', () => {
  test('search matches Chinese text, pinyin initials and syllables, every word, and #tag', async () => {
    const session = await signedInPage(running.browser, running.server, ACCOUNTS.search);
    try {
      await putPrompts(session, [
        { title: '周报模板', body: '本周完成的工作和下周计划', tags: ['工作'] },
        { title: '会议纪要', body: '记录决定与待办', tags: ['工作', 'meeting'] },
        { title: 'Translate to English', body: '把下面的中文翻译成英文', tags: ['翻译'] },
      ]);
      const { page } = session;
      const cases = [
        ['周报', ['周报模板']],
        ['zb', ['周报模板']],
        ['huiyi', ['会议纪要']],
        ['ＴＲＡＮＳＬＡＴＥ', ['Translate to English']],
        ['翻译 英文', ['Translate to English']],
        ['#翻译', ['Translate to English']],
        ['#gongzuo 待办', ['会议纪要']],
        ['会议 周报', []],
      ];
      for (const [query, titles] of cases) {
        await search(page, query);
        assert.deepEqual(await rowTitles(page), titles, query);
      }
      assert.equal(await page.locator('#list li.empty h2').textContent(), '没有匹配的提示词');
      // A tag under an open prompt searches for it.
      await search(page, '');
      await openRow(page, '会议纪要');
      await page.click('#detail [data-tag="meeting"]');
      assert.equal(await page.inputValue('#search'), '#meeting');
      assert.deepEqual(await rowTitles(page), ['会议纪要']);
      assertNothingRan(session);
    } finally {
      await session.context.close();
    }
  });
});

describe('copying', () => {
  test('Copy puts the body on the clipboard and the prompt used last comes first', async () => {
    const session = await signedInPage(running.browser, running.server, ACCOUNTS.copy, { permissions: ['clipboard-read', 'clipboard-write'] });
    try {
      await putPrompts(session, [
        { title: '较早的', body: '第一行\n  第二行 <保留> & "引号"', at: '2026-01-01T00:00:00.000Z' },
        { title: '较新的', body: '新的正文', at: '2026-06-01T00:00:00.000Z' },
      ]);
      const { page } = session;
      assert.deepEqual(await rowTitles(page), ['较新的', '较早的'], 'newest change first without uses');
      await openRow(page, '较早的');
      await page.click('#detail [data-action="copy"]');
      await page.waitForSelector('#toast:not([hidden])');
      assert.equal(await page.evaluate(() => navigator.clipboard.readText()), '第一行\n  第二行 <保留> & "引号"');
      assert.deepEqual(await rowTitles(page), ['较早的', '较新的'], 'newest use first');
      await page.reload();
      await page.waitForSelector('#list li.row');
      assert.deepEqual(await rowTitles(page), ['较早的', '较新的'], 'the use is remembered in this browser');
      assertNothingRan(session);
    } finally {
      await session.context.close();
    }
  });

  test('a template fills through its form, includes another prompt and copies the filled text', async () => {
    const session = await signedInPage(running.browser, running.server, ACCOUNTS.fill, { permissions: ['clipboard-read', 'clipboard-write'] });
    try {
      await putPrompts(session, [
        { title: '签名', body: '—— 小岚' },
        { title: '写信', body: '给{{收信人}}写一封{{语气|正式,随意}}的信，附上：{{clipboard}}\n\\{{不是变量}} {{> 签名}}' },
      ]);
      const { page } = session;
      await openRow(page, '写信');
      await page.click('#detail [data-action="copy"]');
      const dialog = page.locator('dialog[open]');
      await dialog.waitFor();
      assert.deepEqual(await dialog.locator('label.field span').allTextContents(), ['收信人', '语气', '要放入的剪贴板内容']);
      await dialog.locator('[data-variable="收信人"]').fill('王老师');
      await dialog.locator('[data-variable="语气"]').selectOption('随意');
      await dialog.locator('textarea').fill('两行\n附件');
      await dialog.locator('button[type=submit]').click();
      await page.waitForSelector('dialog', { state: 'detached' });
      assert.equal(await page.evaluate(() => navigator.clipboard.readText()), '给王老师写一封随意的信，附上：两行\n附件\n{{不是变量}} —— 小岚');

      // Cancelling the form copies nothing.
      await page.evaluate(() => navigator.clipboard.writeText('before'));
      await page.click('#detail [data-action="copy"]');
      await page.locator('dialog[open] button[type=button]').click();
      assert.equal(await page.evaluate(() => navigator.clipboard.readText()), 'before');

      // An include that names no prompt says so and copies nothing.
      await putPrompts(session, [{ title: '缺引用', body: '{{> 不存在的标题}}' }]);
      await openRow(page, '缺引用');
      await page.click('#detail [data-action="copy"]');
      await page.waitForSelector('#toast:not([hidden])');
      assert.equal(await page.textContent('#toast'), '没有标题为“不存在的标题”的提示词可以引入。');
      assert.equal(await page.evaluate(() => navigator.clipboard.readText()), 'before');
      assertNothingRan(session);
    } finally {
      await session.context.close();
    }
  });
});

// Every visible element inside the viewport's width, and every control big enough to touch.
function layoutFaults(page) {
  return page.evaluate(() => {
    const faults = [];
    const width = document.documentElement.clientWidth;
    if (document.documentElement.scrollWidth > width) faults.push(`the page scrolls sideways: ${document.documentElement.scrollWidth}`);
    for (const element of document.body.querySelectorAll('*')) {
      const box = element.getBoundingClientRect();
      if (box.width === 0 || box.height === 0 || element.closest('[hidden]')) continue;
      const name = `${element.tagName.toLowerCase()}${element.id ? `#${element.id}` : ''}.${element.className}`;
      if (box.left < -0.5 || box.right > width + 0.5) faults.push(`${name} is cut off: ${box.left}–${box.right}`);
      if (element.matches('button, input, select, textarea') && (box.height < 44 || box.width < 44)) {
        faults.push(`${name} is too small to touch: ${box.width}×${box.height}`);
      }
    }
    return faults;
  });
}

// The PNG's width and height from its header.
function pngSize(buffer) {
  return [buffer.readUInt32BE(16), buffer.readUInt32BE(20)];
}

describe('the phone', () => {
  test('at 360×740 the list, an open prompt and the editor fit the screen', async () => {
    const session = await signedInPage(running.browser, running.server, ACCOUNTS.phone, { viewport: { width: 360, height: 740 }, hasTouch: true, isMobile: true });
    try {
      const long = '很长的标题'.repeat(12);
      await putPrompts(session, [
        { title: long, body: `${'没有空格的长正文'.repeat(40)}\nhttps://example.com/${'a'.repeat(200)}`, tags: ['标签'.repeat(20), 'tag'] },
        { title: 'Short', body: 'Body', tags: [] },
      ]);
      const { page } = session;
      const screens = [
        ['the list', async () => {}],
        ['an open prompt', () => openRow(page, long)],
        ['the editor', () => page.click('#detail [data-action="edit"]')],
      ];
      for (const [name, reach] of screens) {
        await reach();
        assert.deepEqual(await layoutFaults(page), [], name);
        const [width] = pngSize(await page.screenshot({ fullPage: true, path: path.join(running.root, `${name}.png`) }));
        assert.equal(width, 360, `${name}: the screenshot is as wide as the screen`);
      }
      // On a phone the open prompt takes the screen, and Back returns to the list.
      assert.equal(await page.isVisible('#list'), false);
      await page.click('#detail [data-action="cancel-edit"]');
      await page.click('#detail [data-action="back"]');
      assert.equal(await page.isVisible('#list'), true);
      assertNothingRan(session);
    } finally {
      await session.context.close();
    }
  });

  test('the page names its manifest, whose icons are served at their sizes', async () => {
    const session = await openPage(running.browser, running.server);
    try {
      const manifest = await (await session.page.request.get(`${running.server.url}/web/assets/manifest.webmanifest`)).json();
      assert.equal(manifest.start_url, '/');
      assert.equal(manifest.scope, '/');
      for (const icon of manifest.icons) {
        const response = await session.page.request.get(new URL(icon.src, running.server.url).href);
        assert.equal(response.headers()['content-type'], 'image/png', icon.src);
        const [width, height] = pngSize(await response.body());
        assert.equal(`${width}x${height}`, icon.sizes, icon.src);
      }
    } finally {
      await session.context.close();
    }
  });
});

describe('languages', () => {
  test('the language of the browser is shown first; the switch changes it and is remembered', async () => {
    const session = await signedInPage(running.browser, running.server, ACCOUNTS.language, { locale: 'en-US' });
    try {
      const { page } = session;
      assert.equal(await page.getAttribute('html', 'lang'), 'en');
      assert.equal(await page.getAttribute('#search', 'placeholder'), 'Search title, content or tags');
      assert.equal(await page.textContent('#list li.empty h2'), 'Keep a prompt for next time');
      await page.click('#language');
      assert.equal(await page.getAttribute('html', 'lang'), 'zh-CN');
      assert.equal(await page.textContent('#new'), '新建');
      await page.reload();
      await page.waitForSelector('#list li');
      assert.equal(await page.textContent('#new'), '新建');
      assertNothingRan(session);
    } finally {
      await session.context.close();
    }
  });
});

describe('escaping', () => {
  test('markup and script-shaped text in titles, bodies and tags is shown as text and never runs', async () => {
    const session = await signedInPage(running.browser, running.server, ACCOUNTS.escaping, { permissions: ['clipboard-read', 'clipboard-write'] });
    try {
      const { page } = session;
      const hostile = [
        {
          title: '<img src=x onerror="window.__ran=1">',
          body: '</script><script>window.__ran=2</script>\n<svg onload="window.__ran=3">',
          tags: ['<b onmouseover="window.__ran=4">tag</b>', '"><iframe src=javascript:window.__ran=5>'],
        },
        { title: '{{"><svg onload=window.__ran=6>}}', body: '{{"><svg onload=window.__ran=7>}} {{name}} &amp; &lt;', tags: ["'onfocus='window.__ran=8"] },
      ];
      await putPrompts(session, hostile);
      const titles = await page.locator('#list li.row strong').allTextContents();
      assert.deepEqual([...titles].sort(), hostile.map((prompt) => prompt.title).sort());
      // Highlighted pieces are markup the page makes: search through them.
      for (const query of ['img', 'script', 'svg', 'onload', 'iframe']) {
        await search(page, query);
        assert.ok((await rowTitles(page)).length > 0, query);
      }
      await search(page, '');
      for (const prompt of hostile) {
        await openRow(page, prompt.title);
        assert.equal(await page.textContent('#detail .prompt-title'), prompt.title);
        assert.equal(await page.textContent('#detail .prompt-body'), prompt.body);
        assert.deepEqual(await page.locator('#detail .tags button').allTextContents(), prompt.tags.map((tag) => `#${tag}`));
        await page.click('#detail [data-action="edit"]');
        assert.equal(await page.inputValue('#editor [name="title"]'), prompt.title);
        await page.click('#detail [data-action="cancel-edit"]');
      }
      // The template's form shows the field and copies the malformed piece as typed.
      await page.click('#detail [data-action="copy"]');
      await page.locator('dialog[open] input').fill('<img src=x onerror=window.__ran=9>');
      await page.locator('dialog[open] button[type=submit]').click();
      await page.waitForSelector('dialog', { state: 'detached' });
      assert.equal(await page.evaluate(() => navigator.clipboard.readText()), '{{"><svg onload=window.__ran=7>}} <img src=x onerror=window.__ran=9> &amp; &lt;');
      assert.equal(await page.evaluate(() => window.__ran), undefined);
      assert.equal(await page.locator('#list img, #list svg, #list script, #list iframe, #detail img, #detail svg, #detail iframe').count(), 0);
      assertNothingRan(session);
    } finally {
      await session.context.close();
    }
  });
});

describe('signed out', () => {
  test('a browser without a session gets the sign-in page and never a prompt', async () => {
    const secret = '只给本人看的提示词';
    const owner = await signedInPage(running.browser, running.server, ACCOUNTS.signedOut);
    await putPrompts(owner, [{ title: secret, body: `${secret}的正文` }]);

    const stranger = await openPage(running.browser, running.server);
    try {
      const { page } = stranger;
      const answer = await page.goto(`${running.server.url}/`);
      assert.equal(new URL(page.url()).pathname, '/login/');
      assert.equal(answer.status(), 200);
      assert.ok(await page.isVisible('input[name=password]'));
      assert.ok(!(await page.content()).includes(secret));
      const pulled = await page.request.get(`${running.server.url}/web/prompts`);
      assert.equal(pulled.status(), 401);
      assert.ok(!(await pulled.text()).includes(secret));
      // Someone else's browser is not the owner's, even signed out of nothing.
      const pushed = await page.request.post(`${running.server.url}/web/sync`, { data: { changes: [], protocol: 2 } });
      assert.ok([401, 403].includes(pushed.status()), String(pushed.status()));
    } finally {
      await stranger.context.close();
    }

    // Signing out ends the session: the same browser is back at the sign-in page, and a tab
    // still open on the library is sent there by its next change, which the server refuses.
    try {
      const { page } = owner;
      const other = await owner.context.newPage();
      await other.goto(`${running.server.url}/`);
      await other.waitForSelector('#list li.row');
      await Promise.all([page.waitForURL(`${running.server.url}/login/`), page.click('#sign-out')]);
      await page.goto(`${running.server.url}/`);
      assert.equal(new URL(page.url()).pathname, '/login/');
      assert.ok(!(await page.content()).includes(secret));
      assert.equal((await page.request.get(`${running.server.url}/web/prompts`)).status(), 401);

      await other.click('#new');
      await other.fill('#editor [name="body"]', '签出后写的');
      await Promise.all([other.waitForURL(`${running.server.url}/login/`), other.click('#editor [type="submit"]')]);
      assertNothingRan(owner);
    } finally {
      await owner.context.close();
    }
  });
});
