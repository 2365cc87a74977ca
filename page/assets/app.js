'use strict';

// ─── texts ───────────────────────────────────────────────────────────────────────────────
// Each text in Chinese and English; {name} marks a value filled in at render time.

const TEXTS = {
  skip: ['跳到提示词', 'Skip to prompts'],
  brand: ['岚笺', '岚笺'],
  navLabel: ['资料库导航', 'Library navigation'],
  navLibrary: ['全部提示词', 'All prompts'],
  navConflicts: ['冲突版本', 'Conflicts'],
  navTrash: ['回收站', 'Trash'],
  navSettings: ['设置与备份', 'Settings & backups'],
  accountLabel: ['账号', 'Account'],
  guest: ['游客 · 无需登录', 'Guest · no account needed'],
  login: ['登录并同步', 'Sign in to sync'],
  logout: ['退出账号', 'Sign out'],
  headingQuick: ['快速取用', 'Quick copy'],
  headingSettings: ['设置与备份', 'Settings & backups'],
  headingTrash: ['回收站', 'Trash'],
  headingConflicts: ['冲突版本', 'Conflicting versions'],
  headingLibrary: ['提示词库', 'Prompt library'],
  openMain: ['完整窗口', 'Full window'],
  sync: ['同步', 'Sync'],
  guestNotice: ['本机有 {count} 条游客内容，尚未归入账号。', 'There are {count} guest items on this device.'],
  mergeGuest: ['确认合并到当前账号', 'Merge into this account'],
  searchLabel: ['搜索提示词', 'Search prompts'],
  searchPlaceholder: ['搜索标题、正文或标签', 'Search title, content or tags'],
  newPrompt: ['新建', 'New prompt'],
  exportMenu: ['导出', 'Export'],
  trashNotice: [
    '删除的条目保留 30 天。永久删除后无法从资料库恢复。',
    'Deleted items are kept for 30 days. Permanently deleted items cannot be restored from the library.',
  ],
  conflictsNotice: [
    '原版本和冲突副本均已保留。可分别查看、编辑合并，或删除不需要的版本；处理后标记为已解决。',
    'Both versions are retained. Review or edit them to merge content, delete an unwanted version, then mark the conflict as resolved.',
  ],
  listLabel: ['提示词列表', 'Prompt list'],
  editorLabel: ['提示词编辑器', 'Prompt editor'],
  footerQuick: ['点击提示词即可复制。', 'Click a prompt to copy it.'],
  footerLocal: ['本机优先 · ', 'Local first · '],
  footerVisible: ['条可见', 'visible'],
  footerExports: ['导出文件无需岚笺即可阅读', 'Exports can be read without this app'],
  statusGuest: ['仅保存在本机', 'Saved on this device'],
  statusPending: ['{count} 条修改等待同步', '{count} changes waiting to sync'],
  statusSynced: ['已同步', 'Synced'],
  statusSyncing: ['同步中…', 'Syncing…'],
  statusLocal: ['等待同步', 'Waiting to sync'],
  select: ['选择', 'Select'],
  untitled: ['无标题', 'Untitled'],
  conflictCopy: ['冲突副本', 'Conflict copy'],
  pending: ['待同步', 'Pending'],
  emptyNoMatch: ['没有匹配的提示词', 'No matching prompts'],
  emptyTrash: ['回收站为空', 'Trash is empty'],
  emptyConflicts: ['没有待处理冲突', 'No unresolved conflicts'],
  emptyLibrary: ['留住下一次会用到的提示词', 'Keep a prompt for next time'],
  emptyFirst: [
    '无需登录，先在这里写下第一条。内容会保存到本机。',
    'Start with your first prompt. It is saved on this device without an account.',
  ],
  emptyTryAgain: ['试试其他关键词，或返回全部提示词。', 'Try another search or return to all prompts.'],
  editorIdleTitle: ['随时取用，也安心保存', 'Ready to use. Safely saved.'],
  editorIdleLine: [
    '选择一条提示词进行复制或编辑，也可以新建。离线时所有修改都会留在本机。',
    'Select a prompt to copy or edit, or create one. Offline changes stay on this device.',
  ],
  createPrompt: ['新建提示词', 'Create a prompt'],
  conflictCopyNotice: ['此条为冲突副本。', 'This is a conflict copy.'],
  viewOriginal: ['查看原版本', 'View original'],
  fieldTitle: ['标题', 'Title'],
  fieldBody: ['正文', 'Content'],
  fieldTags: ['标签，用逗号分隔', 'Tags, separated by commas'],
  restoreEntry: ['恢复条目', 'Restore'],
  purge: ['永久删除', 'Delete permanently'],
  saveLocally: ['保存到本机', 'Save locally'],
  copy: ['复制正文', 'Copy content'],
  moveToTrash: ['移至回收站', 'Move to trash'],
  resolve: ['标记已解决', 'Mark resolved'],
  unsaved: ['有尚未保存的输入', 'Unsaved input'],
  savedHere: ['内容已保存在本机', 'Saved on this device'],
  saveToUse: ['保存后可离线使用', 'Save to use offline'],
  copied: ['已复制', 'Copied'],
  savedToast: ['已保存到本机', 'Saved locally'],
  exported: ['已导出', 'Exported'],
  backupSaved: ['备份已保存：', 'Backup saved: '],
  cancel: ['取消', 'Cancel'],
  discardTitle: ['放弃未保存的输入？', 'Discard unsaved input?'],
  discardLine: ['已保存的内容不受影响。', 'Saved content is retained.'],
  keepEditing: ['继续编辑', 'Keep editing'],
  discard: ['放弃输入', 'Discard'],
  purgeTitle: ['永久删除此条目？', 'Permanently delete this item?'],
  purgeLine: [
    '联网后会同步到其他设备，无法从回收站恢复。已有导出和备份不受影响。',
    'This syncs to other devices and cannot be undone from trash. Existing exports and backups are retained.',
  ],
  mergeTitle: ['合并游客内容？', 'Merge guest content?'],
  mergeLine: [
    '将 {count} 条内容归入 {email} 并同步；账号原有内容会保留。',
    'Move {count} guest items into {email} and sync. Existing account content is retained.',
  ],
  merge: ['确认合并', 'Merge'],
  exportTitle: ['导出文本', 'Export text'],
  exportSelected: ['将导出选中的 {count} 条。', 'Export {count} selected items.'],
  exportAll: [
    '将导出全部内容，包括回收站和冲突副本，不受搜索条件影响。',
    'Export all content, including trash and conflicts, regardless of the search filter.',
  ],
  exportMd: ['Markdown (.md)', 'Markdown (.md)'],
  exportTxt: ['纯文本 (.txt)', 'Plain text (.txt)'],
  signOutTitle: ['退出当前账号？', 'Sign out?'],
  signOutLine: [
    '默认保留本机内容，退出后隐藏；重新登录同一账号后可访问。',
    'Local content is retained and hidden until you sign in to the same account.',
  ],
  signOutPending: [
    '有 {count} 条修改尚未同步。清除会丢失这些修改，请先备份。',
    '{count} changes are not synced. Clearing local data will discard them. Back up first.',
  ],
  keepAndSignOut: ['保留数据并退出', 'Keep data and sign out'],
  clearAndSignOut: ['清除本机数据并退出', 'Clear local data and sign out'],
  clearTitle: ['确认清除本机账号数据？', 'Clear local account data?'],
  clearLine: [
    '此操作不会删除云端内容或已有备份，但本机未同步修改将被清除。',
    'Cloud content and existing backups are retained. Unsynced local edits will be cleared.',
  ],
  clearData: ['确认清除', 'Clear data'],
  // Settings view
  groupPreferences: ['使用习惯', 'Preferences'],
  tray: ['启用菜单栏／系统托盘入口', 'Enable menu bar / system tray'],
  trayNote: [
    '启用时关窗继续驻留；关闭时关掉最后一个窗口即退出。',
    'When enabled, closing the window keeps the app running. Otherwise the app exits.',
  ],
  theme: ['主题', 'Theme'],
  themeSystem: ['跟随系统', 'System'],
  themeLight: ['浅色', 'Light'],
  themeDark: ['深色', 'Dark'],
  locale: ['语言', 'Language'],
  groupBackups: ['备份与恢复', 'Backups & recovery'],
  backupSetting: ['有变化时每日备份，保留最近 30 份', 'Daily backups when content changes; keep the latest 30'],
  backupNote: [
    '每份备份包含可直接阅读的 prompts.md 和用于恢复的 restore.json。包含待同步内容、回收站和冲突版本，不包含登录凭据。',
    'Each backup includes readable prompts.md and restore.json. Pending edits, trash and conflicts are included. Login credentials are excluded.',
  ],
  backupDirLabel: ['备份位置', 'Backup location'],
  chooseBackup: ['更改位置', 'Change location'],
  openBackups: ['打开备份文件夹', 'Open backup folder'],
  backupNow: ['立即备份', 'Back up now'],
  importFile: ['从备份恢复', 'Restore backup'],
  groupUpdates: ['应用更新', 'App updates'],
  updateMode: ['更新策略', 'Update policy'],
  modeDownload: ['自动下载，确认安装', 'Download automatically, confirm installation'],
  modeNotify: ['仅提示新版本', 'Notify only'],
  modeManual: ['仅手动检查', 'Check manually'],
  updateDefault: [
    '安装前备份数据；系统不兼容时保留当前版本。',
    'Data is backed up before installation. Incompatible systems keep the current version.',
  ],
  checkUpdate: ['检查更新', 'Check for updates'],
  restartInstall: ['重启并安装更新', 'Restart and install'],
  downloadUpdate: ['下载更新', 'Download update'],
  downloads: ['打开下载页', 'Open downloads'],
  groupAccount: ['当前账号', 'Account'],
  guestMode: ['游客模式', 'Guest mode'],
  loginSync: ['登录并开启同步', 'Sign in to sync'],
  exportAllContent: ['导出全部内容', 'Export all content'],
  // Restore from a file
  backupTooLarge: ['备份文件不能超过 20 MB', 'Backup must be under 20 MB'],
  chooseRestoreJson: ['请选择备份中的 restore.json', 'Choose restore.json from a backup'],
  previewTitle: ['恢复预览', 'Restore preview'],
  previewCounts: [
    '共 {total} 条：新增 {added} 条，冲突 {conflicts} 条，相同 {identical} 条将跳过。',
    '{total} items: {added} new, {conflicts} conflicts, {identical} identical items skipped.',
  ],
  previewLine: [
    '保留现有内容，冲突保存为独立副本。恢复前自动备份当前库。',
    'Existing content is retained. Conflicts become separate copies. Your current library is backed up first.',
  ],
  mergeRestore: ['确认合并恢复', 'Merge and restore'],
  restored: ['已恢复 {count} 条', 'Restored {count} items'],
  // Update flow
  checking: ['正在检查更新…', 'Checking for updates…'],
  downloadedAwaiting: ['更新已下载，等待确认安装。', 'Update downloaded. Awaiting installation confirmation.'],
  incompatible: [
    '新版不支持当前系统，已保留当前版本。',
    'The update requires a newer operating system. Your current version is retained.',
  ],
  available: ['发现新版 {version}', 'Version {version} is available'],
  upToDate: ['当前已是最新版本', 'You are up to date'],
  checkFailed: ['暂时无法检查更新。可重试或打开下载页。', 'Unable to check for updates. Retry or open the downloads page.'],
  downloading: ['正在下载更新，完成后等待确认安装。', 'Downloading update. Installation requires confirmation.'],
  unsupported: ['当前安装方式需从下载页更新。', 'Update this installation from the downloads page.'],
  downloadedReady: ['更新已下载，等待你确认重启安装。', 'Update downloaded. Ready when you confirm installation.'],
  installTitle: ['备份后重启安装？', 'Back up and restart to install?'],
  installDefault: [
    '请确认已完成当前工作。安装前会备份数据库和可阅读文本。',
    'Finish your current work. The database and readable content are backed up before installation.',
  ],
  later: ['稍后', 'Later'],
  install: ['备份并安装', 'Back up and install'],
};

// The panel shown when the library cannot be loaded at all; the locale is unknown then.
const LOAD_FAILED = {
  heading: '岚笺暂时无法打开资料库',
  line: '已有备份仍可用文本编辑器打开。请在应用数据目录的 backups 文件夹中查找 prompts.md。',
  retry: '重试',
};

function english() {
  return Boolean(state.snapshot) && state.snapshot.settings.locale === 'en';
}

function t(key, values) {
  const text = TEXTS[key][english() ? 1 : 0];
  if (!values) return text;
  return text.replace(/\{(\w+)\}/g, (whole, name) => (name in values ? String(values[name]) : whole));
}

const ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

function escapeHtml(value) {
  return String(value).replace(/[&<>"']/g, (c) => ESCAPES[c]);
}

// ─── bridge ──────────────────────────────────────────────────────────────────────────────
// One JSON text per call; the answer is JSON text, a failure is the core's message.

const LONE_SURROGATE = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g;

function wellFormed(text) {
  return typeof text.toWellFormed === 'function' ? text.toWellFormed() : text.replace(LONE_SURROGATE, '\uFFFD');
}

// JSON.stringify writes a lone surrogate as an escape, which the core's reader refuses, so
// every text (keys included) is made well-formed before it is serialised.
function wellFormedValue(value) {
  if (typeof value === 'string') return wellFormed(value);
  if (Array.isArray(value)) return value.map(wellFormedValue);
  if (value && typeof value === 'object') {
    const copy = {};
    for (const key of Object.keys(value)) copy[wellFormed(key)] = wellFormedValue(value[key]);
    return copy;
  }
  return value;
}

function errorText(error) {
  if (error instanceof Error) return error.message;
  return String(error);
}

async function post(handler, action, payload) {
  const message = { action };
  if (payload !== undefined) message.payload = wellFormedValue(payload);
  const answer = await window.webkit.messageHandlers[handler].postMessage(JSON.stringify(message));
  return typeof answer === 'string' ? JSON.parse(answer) : answer;
}

function vault(action, payload) {
  return post('vault', action, payload);
}

function shell(action, payload) {
  return post('shell', action, payload);
}

// ─── state ───────────────────────────────────────────────────────────────────────────────

const SYNC_DELAY_MS = 350;
const TOAST_MS = 6500;
const UPDATE_SPACING_MS = 6 * 60 * 60 * 1000;
const UPDATE_TIMEOUT_MS = 15000;
const RESTORE_LIMIT_BYTES = 20 * 1024 * 1024;
const PREVIEW_TITLES = 12;
const ROW_PREVIEW = 180;
// The list is built in pages so that a keystroke over a large library touches a few
// hundred rows; the rest follow as the list scrolls.
const ROWS_PER_PAGE = 50;
const SEARCH_SLICE_MS = 8;

const state = {
  snapshot: null,
  view: 'library',
  query: '',
  selectedId: null,
  selection: new Set(),
  draft: null,
  dirty: false,
  saving: false,
  quick: new URLSearchParams(window.location.search).get('quick') === '1',
  update: null,
  downloaded: false,
  // The status line of the updates group as a text key (and its values), so that it follows
  // a change of language; null shows the default line.
  updateStatus: null,
  lastCheck: 0,
  checking: false,
  downloading: false,
};

// Lower-cased search text of each entry, built once per snapshot on first use.
let haystacks = new WeakMap();
// Rows of the current list that are not yet in the document.
let pendingRows = [];
let syncTimer = null;
let toastTimer = null;
let subscribed = false;
let rowObserver = null;

const darkScheme = window.matchMedia('(prefers-color-scheme: dark)');

function acceptSnapshot(snapshot) {
  state.snapshot = snapshot;
  haystacks = new WeakMap();
  prepareSearch(snapshot);
}

// Lower-casing a large library takes longer than a frame, so it is done in short slices
// between frames; a search that comes first finishes the rest itself.
function prepareSearch(snapshot) {
  let next = 0;
  const slice = () => {
    if (state.snapshot !== snapshot) return;
    const end = performance.now() + SEARCH_SLICE_MS;
    while (next < snapshot.entries.length && performance.now() < end) haystack(snapshot.entries[next++]);
    if (next < snapshot.entries.length) setTimeout(slice, 0);
  };
  setTimeout(slice, 0);
}

function entryById(id) {
  if (!state.snapshot || !id) return null;
  return state.snapshot.entries.find((entry) => entry.id === id) || null;
}

function copyOf(id) {
  const entry = entryById(id);
  return entry ? structuredClone(entry) : null;
}

// After new data arrives the open prompt is read again; a prompt that is gone closes.
function reloadDraft() {
  if (!state.selectedId) return;
  state.draft = copyOf(state.selectedId);
  if (!state.draft) state.selectedId = null;
}

function blankPrompt() {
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
  };
}

function isGuest() {
  return !state.snapshot || state.snapshot.owner === 'guest';
}

function pendingCount() {
  return state.snapshot.entries.filter((entry) => entry.operation_id).length;
}

function conflictCount() {
  return state.snapshot.entries.filter((e) => e.conflict_of && !e.deleted_at && !e.purged_at).length;
}

function userEmail() {
  const user = state.snapshot && state.snapshot.user;
  return user && typeof user.email === 'string' ? user.email : '';
}

function splitTags(text) {
  return text
    .split(/[,，、]/)
    .map((tag) => tag.trim())
    .filter((tag) => tag !== '');
}

function haystack(entry) {
  let text = haystacks.get(entry);
  if (text === undefined) {
    text = [entry.title, entry.body, ...entry.tags].join('\n').toLowerCase();
    haystacks.set(entry, text);
  }
  return text;
}

function visibleEntries() {
  const query = state.query.toLowerCase();
  const view = state.view;
  return state.snapshot.entries.filter((entry) => {
    if (entry.purged_at) return false;
    if (view === 'trash' ? !entry.deleted_at : entry.deleted_at) return false;
    if (view === 'conflicts' && !entry.conflict_of) return false;
    return query === '' || haystack(entry).includes(query);
  });
}

// ─── render ──────────────────────────────────────────────────────────────────────────────

function applyTheme() {
  const chosen = state.snapshot ? state.snapshot.settings.theme : 'system';
  const theme = chosen === 'system' ? (darkScheme.matches ? 'dark' : 'light') : chosen;
  document.documentElement.dataset.theme = theme;
}

function statusText() {
  if (!state.snapshot) return '';
  if (isGuest()) return t('statusGuest');
  const pending = pendingCount();
  if (pending > 0) return t('statusPending', { count: pending });
  const status = state.snapshot.status;
  if (status === 'synced') return t('statusSynced');
  if (status === 'syncing') return t('statusSyncing');
  if (status === 'local') return t('statusLocal');
  return status;
}

function button(action, label, { kind = '', disabled = false, extra = '' } = {}) {
  const classes = kind ? ` class="${kind}"` : '';
  return `<button type="button" data-action="${action}"${classes}${disabled ? ' disabled' : ''}${extra}>${escapeHtml(label)}</button>`;
}

function renderSidebar() {
  const views = [
    ['library', t('navLibrary')],
    ['conflicts', t('navConflicts') + (conflictCount() > 0 ? ` · ${conflictCount()}` : '')],
    ['trash', t('navTrash')],
    ['settings', t('navSettings')],
  ];
  const nav = views
    .map(([view, label]) => {
      const current = view === state.view ? ' aria-current="page"' : '';
      return `<li><button type="button" data-view="${view}"${current}>${escapeHtml(label)}</button></li>`;
    })
    .join('');
  const account = isGuest() ? t('guest') : userEmail() || state.snapshot.owner;
  const accountButton = isGuest() ? button('login', t('login')) : button('logout', t('logout'));
  return `<aside class="sidebar">
    <div class="brand">${escapeHtml(t('brand'))}</div>
    <nav aria-label="${escapeHtml(t('navLabel'))}"><ul class="nav">${nav}</ul></nav>
    <section class="account" aria-label="${escapeHtml(t('accountLabel'))}">
      <p class="account-name">${escapeHtml(account)}</p>${accountButton}
    </section>
  </aside>`;
}

function headingText() {
  if (state.quick) return t('headingQuick');
  return t(
    { settings: 'headingSettings', trash: 'headingTrash', conflicts: 'headingConflicts' }[state.view] ||
      'headingLibrary',
  );
}

function renderTopbar() {
  const action = state.quick
    ? button('open-main', t('openMain'))
    : button('sync', t('sync'), { disabled: isGuest() });
  return `<header class="topbar">
    <h1>${escapeHtml(headingText())}</h1>
    <p class="status" role="status">${escapeHtml(statusText())}</p>
    ${action}
  </header>`;
}

function renderNotices() {
  const snapshot = state.snapshot;
  let html = '';
  if (snapshot.warning) html += `<p class="notice warning" role="alert">${escapeHtml(snapshot.warning)}</p>`;
  if (!isGuest() && snapshot.guest_count > 0) {
    html += `<div class="notice guest-notice"><p>${escapeHtml(t('guestNotice', { count: snapshot.guest_count }))}</p>${button('merge-guest', t('mergeGuest'))}</div>`;
  }
  return html;
}

function exportLabel() {
  const count = state.selection.size;
  return t('exportMenu') + (count > 0 ? ` · ${count}` : '');
}

function renderToolbar() {
  const tools = state.quick
    ? ''
    : button('new', t('newPrompt'), { kind: 'primary' }) + button('export-menu', exportLabel());
  return `<div class="toolbar">
    <input type="search" id="search" class="search" aria-label="${escapeHtml(t('searchLabel'))}" placeholder="${escapeHtml(t('searchPlaceholder'))}" value="${escapeHtml(state.query)}" autocomplete="off" spellcheck="false">
    ${tools}
  </div>`;
}

function rowHtml(entry) {
  const title = entry.title || t('untitled');
  const active = entry.id === state.selectedId ? ' active' : '';
  const meta = [];
  if (entry.conflict_of) meta.push(t('conflictCopy'));
  meta.push(...entry.tags);
  if (entry.operation_id) meta.push(t('pending'));
  const id = escapeHtml(entry.id);
  const check = state.quick
    ? ''
    : `<input type="checkbox" data-select="${id}"${state.selection.has(entry.id) ? ' checked' : ''} aria-label="${escapeHtml(`${t('select')} ${title}`)}">`;
  return `<li class="row${active}">${check}<button type="button" class="row-button" data-id="${id}"${active ? ' aria-current="true"' : ''}><strong class="row-title">${escapeHtml(title)}</strong><span class="row-body">${escapeHtml(entry.body.slice(0, ROW_PREVIEW))}</span><small class="row-meta">${escapeHtml(meta.join(' · '))}</small></button></li>`;
}

function renderEmpty() {
  let heading = 'emptyLibrary';
  if (state.query !== '') heading = 'emptyNoMatch';
  else if (state.view === 'trash') heading = 'emptyTrash';
  else if (state.view === 'conflicts') heading = 'emptyConflicts';
  const line = state.view === 'library' && state.query === '' ? 'emptyFirst' : 'emptyTryAgain';
  return `<li class="empty"><h2>${escapeHtml(t(heading))}</h2><p>${escapeHtml(t(line))}</p></li>`;
}

function takeRows() {
  const page = pendingRows.slice(0, ROWS_PER_PAGE);
  pendingRows = pendingRows.slice(ROWS_PER_PAGE);
  return page.map(rowHtml).join('') + (pendingRows.length > 0 ? '<li class="more" aria-hidden="true"></li>' : '');
}

function renderList(entries) {
  pendingRows = entries;
  const rows = entries.length === 0 ? renderEmpty() : takeRows();
  return `<section class="list-column" aria-label="${escapeHtml(t('listLabel'))}"><ul class="list" id="list">${rows}</ul></section>`;
}

function renderEditor() {
  if (state.quick) return '';
  const draft = state.draft;
  if (!draft) {
    return `<section class="editor idle" aria-label="${escapeHtml(t('editorLabel'))}">
      <h2>${escapeHtml(t('editorIdleTitle'))}</h2>
      <p>${escapeHtml(t('editorIdleLine'))}</p>
      ${button('new', t('createPrompt'), { kind: 'primary' })}
    </section>`;
  }
  const deleted = Boolean(draft.deleted_at);
  let notice = '';
  if (draft.conflict_of && entryById(draft.conflict_of)) {
    notice = `<div class="notice conflict-notice"><p>${escapeHtml(t('conflictCopyNotice'))}</p><button type="button" data-original="${escapeHtml(draft.conflict_of)}">${escapeHtml(t('viewOriginal'))}</button></div>`;
  }
  let buttons;
  if (deleted) {
    buttons = button('restore', t('restoreEntry')) + button('purge', t('purge'), { kind: 'danger' });
  } else {
    buttons = `<button type="submit" class="primary" id="save-button">${escapeHtml(saveLabel())}</button>${button('copy', t('copy'))}`;
    if (draft.id) buttons += button('delete', t('moveToTrash'), { kind: 'danger' });
    if (draft.conflict_of) buttons += button('resolve', t('resolve'));
  }
  return `<section class="editor" aria-label="${escapeHtml(t('editorLabel'))}">
    ${notice}
    <form id="editor-form">
      <label class="field"><span>${escapeHtml(t('fieldTitle'))}</span><input name="title" maxlength="200" value="${escapeHtml(draft.title)}" autocomplete="off"></label>
      <label class="field grow"><span>${escapeHtml(t('fieldBody'))}</span><textarea name="body" maxlength="50000" required${deleted ? ' readonly' : ''}>${escapeHtml(draft.body)}</textarea></label>
      <label class="field"><span>${escapeHtml(t('fieldTags'))}</span><input name="tags" value="${escapeHtml(draft.tags.join(', '))}" autocomplete="off"></label>
      <div class="buttons">${buttons}</div>
      <p class="hint" id="editor-hint">${escapeHtml(editorHint())}</p>
    </form>
  </section>`;
}

function saveLabel() {
  return t('saveLocally') + (state.dirty ? ' *' : '');
}

function editorHint() {
  if (state.dirty) return t('unsaved');
  return state.draft && state.draft.id ? t('savedHere') : t('saveToUse');
}

function option(value, label, current) {
  return `<option value="${escapeHtml(value)}"${value === current ? ' selected' : ''}>${escapeHtml(label)}</option>`;
}

function renderSettings() {
  const settings = state.snapshot.settings;
  const checkbox = (name, label) =>
    `<label class="check"><input type="checkbox" data-setting="${name}"${settings[name] ? ' checked' : ''}><span>${escapeHtml(t(label))}</span></label>`;
  const select = (name, label, options) =>
    `<label class="field"><span>${escapeHtml(t(label))}</span><select data-setting="${name}">${options
      .map(([value, text]) => option(value, text, settings[name]))
      .join('')}</select></label>`;
  let updateButtons = button('check-update', t('checkUpdate'), { disabled: state.checking });
  if (state.update) {
    updateButtons += button('install-update', state.downloaded ? t('restartInstall') : t('downloadUpdate'), {
      kind: 'primary',
      disabled: state.downloading,
    });
  }
  updateButtons += button('downloads', t('downloads'));
  const account = isGuest()
    ? `<p>${escapeHtml(t('guestMode'))}</p>${button('login', t('loginSync'), { kind: 'primary' })}`
    : `<p>${escapeHtml(userEmail() || state.snapshot.owner)}</p>${button('logout', t('logout'))}`;
  return `<section class="settings" aria-label="${escapeHtml(t('headingSettings'))}">
    <section class="group"><h2>${escapeHtml(t('groupPreferences'))}</h2>
      ${checkbox('tray', 'tray')}
      <p class="note">${escapeHtml(t('trayNote'))}</p>
      ${select('theme', 'theme', [
        ['system', t('themeSystem')],
        ['light', t('themeLight')],
        ['dark', t('themeDark')],
      ])}
      ${select('locale', 'locale', [
        ['zh', '中文'],
        ['en', 'English'],
      ])}
    </section>
    <section class="group"><h2>${escapeHtml(t('groupBackups'))}</h2>
      ${checkbox('backup', 'backupSetting')}
      <p class="path" aria-label="${escapeHtml(t('backupDirLabel'))}">${escapeHtml(state.snapshot.backup_dir)}</p>
      <p class="note">${escapeHtml(t('backupNote'))}</p>
      <div class="buttons">${button('choose-backup', t('chooseBackup'))}${button('open-backups', t('openBackups'))}${button('backup', t('backupNow'))}${button('import-file', t('importFile'))}</div>
      <input type="file" id="import-input" accept=".json,application/json" hidden>
    </section>
    <section class="group"><h2>${escapeHtml(t('groupUpdates'))}</h2>
      ${select('update_mode', 'updateMode', [
        ['download', t('modeDownload')],
        ['notify', t('modeNotify')],
        ['manual', t('modeManual')],
      ])}
      <p class="note" role="status" id="update-status">${escapeHtml(updateLine())}</p>
      <div class="buttons">${updateButtons}</div>
    </section>
    <section class="group"><h2>${escapeHtml(t('groupAccount'))}</h2>
      ${account}
      <div class="buttons">${button('export-menu', t('exportAllContent'))}</div>
    </section>
  </section>`;
}

function updateLine() {
  const status = state.updateStatus;
  return status ? t(status.key, status.values) : t('updateDefault');
}

function renderFooter(visible) {
  const text = state.quick
    ? t('footerQuick')
    : `${t('footerLocal')}${visible} ${t('footerVisible')} · ${t('footerExports')}`;
  return `<footer class="footer">${escapeHtml(text)}</footer>`;
}

function render() {
  if (!state.snapshot) return;
  document.documentElement.lang = state.snapshot.settings.locale === 'zh' ? 'zh-CN' : 'en';
  applyTheme();
  document.querySelector('.skip-link').textContent = t('skip');
  const focused = focusMemo();
  const scrolled = scrollMemo();
  let body;
  let footer;
  if (state.view === 'settings' && !state.quick) {
    body = renderSettings();
    footer = renderFooter(visibleEntries().length);
  } else {
    const entries = visibleEntries();
    let notice = '';
    if (state.view === 'trash') notice = `<p class="notice">${escapeHtml(t('trashNotice'))}</p>`;
    if (state.view === 'conflicts') notice = `<p class="notice">${escapeHtml(t('conflictsNotice'))}</p>`;
    body = `${renderToolbar()}${notice}<div class="columns">${renderList(entries)}${renderEditor()}</div>`;
    footer = renderFooter(entries.length);
  }
  const sidebar = state.quick ? '' : renderSidebar();
  document.getElementById('app').innerHTML = `${sidebar}<main id="workspace" class="workspace" tabindex="-1">${renderTopbar()}${renderNotices()}${body}${footer}</main>`;
  restoreScroll(scrolled);
  watchMoreRows();
  restoreFocus(focused);
}

// Boxes that keep their scroll position through a rebuild of the same list. The list keeps
// the row at its top in place rather than a pixel offset: rows out of sight are laid out by
// estimate, so the same offset can land on another row after a rebuild.
const SCROLLERS = ['.editor', '.settings', '.sidebar'];
let shownList = '';

function scrollMemo() {
  const list = `${state.view}\n${state.query}`;
  const same = list === shownList;
  shownList = list;
  if (!same) return null;
  const boxes = SCROLLERS.map((selector) => [selector, document.querySelector(selector)?.scrollTop ?? 0]);
  return { boxes, anchor: listAnchor() };
}

function listAnchor() {
  const column = document.querySelector('.list-column');
  if (!column || column.scrollTop === 0) return null;
  const top = column.getBoundingClientRect().top;
  for (const row of column.querySelectorAll('button[data-id]')) {
    const box = row.getBoundingClientRect();
    if (box.bottom > top) return { id: row.dataset.id, offset: box.top - top };
  }
  return null;
}

function restoreScroll(memo) {
  if (!memo) return;
  for (const [selector, top] of memo.boxes) {
    const box = document.querySelector(selector);
    if (box && top !== 0) box.scrollTop = top;
  }
  if (!memo.anchor) return;
  const selector = `#list button[data-id="${CSS.escape(memo.anchor.id)}"]`;
  // The rows further down are built as the list scrolls; build them up to the anchor.
  while (!document.querySelector(selector) && document.querySelector('#list > li.more')) appendRows();
  const row = document.querySelector(selector);
  const column = document.querySelector('.list-column');
  if (!row || !column) return;
  column.scrollTop += row.getBoundingClientRect().top - column.getBoundingClientRect().top - memo.anchor.offset;
}

// A full rebuild replaces the focused element; the same control gets the focus back.
function focusMemo() {
  const active = document.activeElement;
  if (!active || active === document.body || !document.getElementById('app').contains(active)) return null;
  for (const attribute of ['id', 'data-view', 'data-action', 'data-setting', 'data-id', 'data-select', 'name']) {
    const value = active.getAttribute(attribute);
    if (value !== null) {
      return { selector: `[${attribute}="${CSS.escape(value)}"]`, start: active.selectionStart, end: active.selectionEnd };
    }
  }
  return null;
}

function restoreFocus(memo) {
  if (!memo) return;
  const element = document.getElementById('app').querySelector(memo.selector);
  if (!element) return;
  element.focus({ preventScroll: true });
  if (typeof memo.start === 'number' && typeof element.setSelectionRange === 'function') {
    try {
      element.setSelectionRange(memo.start, memo.end);
    } catch {
      // Check boxes and buttons have no caret.
    }
  }
}

function appendRows() {
  const more = document.querySelector('#list > li.more');
  if (!more) return;
  more.remove();
  document.getElementById('list').insertAdjacentHTML('beforeend', takeRows());
  watchMoreRows();
}

function watchMoreRows() {
  const more = document.querySelector('#list > li.more');
  if (!more) return;
  if (!rowObserver) {
    rowObserver = new IntersectionObserver(
      (records) => {
        if (records.some((record) => record.isIntersecting)) appendRows();
      },
      { rootMargin: '600px' },
    );
  }
  rowObserver.disconnect();
  rowObserver.observe(more);
}

function renderSettingsIfShown() {
  if (state.view === 'settings' && !state.quick && !state.dirty) render();
}

function renderLoadFailure(message) {
  document.getElementById('app').innerHTML = `<section class="load-failure" role="alert">
    <h1>${escapeHtml(LOAD_FAILED.heading)}</h1>
    <p class="error">${escapeHtml(message)}</p>
    <p>${escapeHtml(LOAD_FAILED.line)}</p>
    <button type="button" data-action="retry" class="primary">${escapeHtml(LOAD_FAILED.retry)}</button>
  </section>`;
}

// ─── handlers ────────────────────────────────────────────────────────────────────────────

function toast(message) {
  const old = document.querySelector('.toast');
  if (old) old.remove();
  clearTimeout(toastTimer);
  const element = document.createElement('div');
  element.className = 'toast';
  element.setAttribute('role', 'status');
  element.textContent = message;
  document.body.append(element);
  toastTimer = setTimeout(() => element.remove(), TOAST_MS);
}

// A modal question. `body` is markup built from escaped pieces; the answer is the chosen
// choice's name, or 'cancel' when dismissed with Escape.
function ask(heading, body, choices) {
  return new Promise((resolve) => {
    const dialog = document.createElement('dialog');
    dialog.className = 'dialog';
    dialog.setAttribute('aria-labelledby', 'dialog-heading');
    const buttons = choices
      .map(([choice, label, kind]) => `<button type="button" data-choice="${choice}"${kind ? ` class="${kind}"` : ''}>${escapeHtml(label)}</button>`)
      .join('');
    dialog.innerHTML = `<h2 id="dialog-heading">${escapeHtml(heading)}</h2><div class="dialog-body">${body}</div><div class="buttons">${buttons}</div>`;
    let settled = false;
    const settle = (choice) => {
      if (settled) return;
      settled = true;
      if (dialog.open) dialog.close();
      dialog.remove();
      resolve(choice);
    };
    dialog.addEventListener('cancel', (event) => {
      event.preventDefault();
      settle('cancel');
    });
    // A dialog closed by other means (the browser's own Escape handling) still answers.
    dialog.addEventListener('close', () => settle('cancel'));
    dialog.addEventListener('click', (event) => {
      const target = event.target.closest('[data-choice]');
      if (target) settle(target.dataset.choice);
    });
    document.body.append(dialog);
    dialog.showModal();
  });
}

function lines(...texts) {
  return texts.map((text) => `<p>${escapeHtml(text)}</p>`).join('');
}

async function guard() {
  if (!state.dirty) return true;
  const choice = await ask(t('discardTitle'), lines(t('discardLine')), [
    ['cancel', t('keepEditing')],
    ['discard', t('discard'), 'danger'],
  ]);
  return choice === 'discard';
}

async function perform(action, payload) {
  const snapshot = await vault(action, payload);
  acceptSnapshot(snapshot);
  state.dirty = false;
  reloadDraft();
  render();
  if (!isGuest()) scheduleSync();
}

async function refresh() {
  acceptSnapshot(await vault('snapshot'));
  if (state.dirty) return;
  reloadDraft();
  render();
}

function scheduleSync() {
  clearTimeout(syncTimer);
  syncTimer = setTimeout(runScheduledSync, SYNC_DELAY_MS);
}

async function runScheduledSync() {
  syncTimer = null;
  try {
    acceptSnapshot(await vault('sync'));
    if (!state.dirty) {
      reloadDraft();
      render();
    }
  } catch (error) {
    try {
      await refresh();
    } catch {
      // The sync's own message says more than the reload's.
    }
    toast(errorText(error));
  }
}

async function copyText(text) {
  await navigator.clipboard.writeText(text);
  toast(t('copied'));
}

async function openEntry(id) {
  if (!(await guard())) return;
  state.selectedId = id;
  state.draft = copyOf(id);
  state.dirty = false;
  render();
}

async function changeView(view) {
  if (!(await guard())) return;
  state.view = view;
  state.query = '';
  state.selectedId = null;
  state.draft = null;
  state.dirty = false;
  state.selection.clear();
  render();
}

async function startNew() {
  if (!(await guard())) return;
  state.view = 'library';
  state.selectedId = null;
  state.draft = blankPrompt();
  state.dirty = false;
  render();
  document.querySelector('#editor-form [name="title"]').focus();
}

function formValues() {
  const form = document.getElementById('editor-form');
  return { title: form.elements.title.value, body: form.elements.body.value, tags: form.elements.tags.value };
}

function promptPayload(draft, values) {
  const tags = [];
  for (const tag of splitTags(values.tags)) if (!tags.includes(tag)) tags.push(tag);
  return {
    id: draft.id,
    title: values.title.trim(),
    body: values.body.trim(),
    tags,
    created_at: draft.created_at,
    updated_at: draft.updated_at,
    last_used_at: draft.last_used_at ?? null,
    deleted_at: draft.deleted_at ?? null,
    purged_at: draft.purged_at ?? null,
    conflict_of: draft.conflict_of ?? null,
    revision: draft.revision,
  };
}

async function save() {
  if (state.saving || !state.draft) return;
  state.saving = true;
  try {
    const wasNew = !state.draft.id;
    const before = new Set(state.snapshot.entries.map((entry) => entry.id));
    await perform('save', promptPayload(state.draft, formValues()));
    if (wasNew) {
      const created = state.snapshot.entries.find((entry) => !before.has(entry.id));
      if (created) {
        state.selectedId = created.id;
        state.draft = structuredClone(created);
        render();
      }
    }
    toast(t('savedToast'));
  } finally {
    state.saving = false;
  }
}

function editorInput() {
  const values = formValues();
  state.dirty = true;
  state.draft.title = values.title;
  state.draft.body = values.body;
  state.draft.tags = splitTags(values.tags);
  document.getElementById('editor-hint').textContent = t('unsaved');
  const saveButton = document.getElementById('save-button');
  if (saveButton) saveButton.textContent = saveLabel();
}

async function changeEntry(action) {
  const draft = state.draft;
  if (!draft || !draft.id) return;
  if (!(await guard())) return;
  if (action === 'purge') {
    const choice = await ask(t('purgeTitle'), lines(t('purgeLine')), [
      ['cancel', t('cancel')],
      ['delete', t('purge'), 'danger'],
    ]);
    if (choice !== 'delete') return;
  }
  await perform(action, { id: draft.id });
  state.selectedId = null;
  state.draft = null;
  render();
}

async function exportDialog() {
  const count = state.selection.size;
  const line = count > 0 ? t('exportSelected', { count }) : t('exportAll');
  const choice = await ask(t('exportTitle'), lines(line), [
    ['cancel', t('cancel')],
    ['md', t('exportMd'), 'primary'],
    ['txt', t('exportTxt')],
  ]);
  if (choice !== 'md' && choice !== 'txt') return;
  const result = await vault('export', { ids: [...state.selection], format: choice });
  if (result.saved) toast(t('exported'));
}

async function signOut() {
  if (!(await guard())) return;
  const pending = pendingCount();
  const body = lines(t('signOutLine'), ...(pending > 0 ? [t('signOutPending', { count: pending })] : []));
  let choice = await ask(t('signOutTitle'), body, [
    ['cancel', t('cancel')],
    ['keep', t('keepAndSignOut'), 'primary'],
    ['clear', t('clearAndSignOut'), 'danger'],
  ]);
  if (choice === 'clear') {
    choice = await ask(t('clearTitle'), lines(t('clearLine')), [
      ['cancel', t('cancel')],
      ['clear', t('clearData'), 'danger'],
    ]);
  }
  if (choice !== 'keep' && choice !== 'clear') return;
  state.selectedId = null;
  state.draft = null;
  state.selection.clear();
  await perform('logout', { clear: choice === 'clear' });
}

async function mergeGuest() {
  const choice = await ask(
    t('mergeTitle'),
    lines(t('mergeLine', { count: state.snapshot.guest_count, email: userEmail() })),
    [
      ['cancel', t('cancel')],
      ['merge', t('merge'), 'primary'],
    ],
  );
  if (choice === 'merge') await perform('merge-guest');
}

async function syncNow() {
  try {
    acceptSnapshot(await vault('sync'));
  } finally {
    await refresh();
  }
}

async function changeSetting(control) {
  const key = control.dataset.setting;
  const value = control.type === 'checkbox' ? control.checked : control.value;
  try {
    await perform('settings', { ...state.snapshot.settings, [key]: value });
  } catch (error) {
    render();
    throw error;
  }
  if (key === 'update_mode') checkUpdate(false);
}

// The page's estimate of a restore; the core's merge decides.
function restorePreview(parsed) {
  const byId = new Map(state.snapshot.entries.map((entry) => [entry.id, entry]));
  const considered = parsed.prompts.filter((prompt) => prompt && !prompt.purged_at);
  let identical = 0;
  let conflicts = 0;
  for (const prompt of considered) {
    const current = byId.get(prompt.id);
    if (!current) continue;
    const sameTags =
      Array.isArray(prompt.tags) &&
      prompt.tags.length === current.tags.length &&
      prompt.tags.every((tag, index) => tag === current.tags[index]);
    const same =
      prompt.title === current.title &&
      prompt.body === current.body &&
      (prompt.deleted_at ?? null) === (current.deleted_at ?? null) &&
      sameTags;
    if (same) identical += 1;
    else conflicts += 1;
  }
  const titles = considered.slice(0, PREVIEW_TITLES).map((prompt) => (prompt.title ? String(prompt.title) : t('untitled')));
  return { total: considered.length, added: considered.length - identical - conflicts, conflicts, identical, titles };
}

async function restoreFromFile(file) {
  if (file.size > RESTORE_LIMIT_BYTES) throw new Error(t('backupTooLarge'));
  let parsed;
  try {
    parsed = JSON.parse(await file.text());
  } catch {
    parsed = null;
  }
  if (!parsed || parsed.format !== 'tavrin-vault' || parsed.version !== 1 || !Array.isArray(parsed.prompts)) {
    throw new Error(t('chooseRestoreJson'));
  }
  const preview = restorePreview(parsed);
  const body =
    lines(t('previewCounts', preview), t('previewLine')) +
    `<p class="titles">${escapeHtml(preview.titles.join('\n'))}</p>`;
  const choice = await ask(t('previewTitle'), body, [
    ['cancel', t('cancel')],
    ['restore', t('mergeRestore'), 'primary'],
  ]);
  if (choice !== 'restore') return;
  const result = await vault('import', parsed);
  await refresh();
  scheduleSync();
  toast(t('restored', { count: result.count }));
}

function releaseUpdate(update) {
  if (update) shell('release', { handle: update.handle }).catch(() => {});
}

async function checkUpdate(forced) {
  if (state.checking || state.downloading) return;
  if (!forced && state.snapshot.settings.update_mode === 'manual') return;
  if (!forced && Date.now() - state.lastCheck < UPDATE_SPACING_MS) return;
  state.lastCheck = Date.now();
  state.checking = true;
  state.updateStatus = { key: 'checking' };
  try {
    const answer = await shell('check', { timeout: UPDATE_TIMEOUT_MS });
    if (state.downloaded && answer && state.update && answer.version === state.update.version) {
      releaseUpdate(answer);
      state.updateStatus = { key: 'downloadedAwaiting' };
      state.checking = false;
      return;
    }
    releaseUpdate(state.update);
    state.update = answer || null;
    state.downloaded = false;
    if (state.update) {
      const manifest = state.update.manifest;
      const minimum = manifest && isObject(manifest.minimum_os) ? manifest.minimum_os : {};
      const { compatible } = await vault('update-compatible', minimum);
      if (!compatible) {
        state.updateStatus = { key: 'incompatible' };
        releaseUpdate(state.update);
        state.update = null;
        state.checking = false;
        renderSettingsIfShown();
        return;
      }
    }
    state.updateStatus = state.update
      ? { key: 'available', values: { version: state.update.version } }
      : { key: 'upToDate' };
    if (state.update && state.snapshot.settings.update_mode === 'download') await download();
  } catch (error) {
    state.updateStatus = { key: 'checkFailed' };
    if (forced) toast(errorText(error));
  }
  state.checking = false;
  renderSettingsIfShown();
}

function isObject(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

async function download() {
  if (!state.update || state.downloading || state.downloaded) return;
  state.updateStatus = { key: 'downloading' };
  renderSettingsIfShown();
  if (state.snapshot.update_supported === false) {
    state.updateStatus = { key: 'unsupported' };
    renderSettingsIfShown();
    return;
  }
  state.downloading = true;
  try {
    await shell('download', { handle: state.update.handle });
    state.downloaded = true;
  } finally {
    state.downloading = false;
  }
  state.updateStatus = { key: 'downloadedReady' };
  toast(t('downloadedReady'));
  renderSettingsIfShown();
}

async function installUpdate() {
  if (!state.update) return;
  if (!state.downloaded) {
    try {
      await download();
    } catch (error) {
      // A status that still says "downloading" would mislead once the attempt has ended.
      state.updateStatus = null;
      renderSettingsIfShown();
      throw error;
    }
    return;
  }
  if (!(await guard())) return;
  const notes = state.update.body || t('installDefault');
  const choice = await ask(t('installTitle'), `<p class="notes">${escapeHtml(notes)}</p>`, [
    ['cancel', t('later')],
    ['install', t('install'), 'primary'],
  ]);
  if (choice !== 'install') return;
  await vault('before-update');
  // The user has agreed to leave; the unload prompt must not stop the restart.
  state.dirty = false;
  await shell('install', { handle: state.update.handle });
  await shell('restart');
}

const ACTIONS = {
  retry: () => start(),
  new: startNew,
  'export-menu': exportDialog,
  logout: signOut,
  'merge-guest': mergeGuest,
  login: () => vault('login'),
  'open-main': () => vault('open-main'),
  'open-backups': () => vault('open-backups'),
  downloads: () => vault('downloads'),
  backup: async () => toast(t('backupSaved') + (await vault('backup')).path),
  'choose-backup': async () => {
    acceptSnapshot(await vault('choose-backup'));
    render();
  },
  sync: syncNow,
  copy: () => copyText(state.draft.body),
  delete: () => changeEntry('delete'),
  purge: () => changeEntry('purge'),
  restore: () => changeEntry('restore'),
  resolve: () => changeEntry('resolve'),
  'import-file': () => document.getElementById('import-input').click(),
  'check-update': () => checkUpdate(true),
  'install-update': installUpdate,
};

function report(promise) {
  Promise.resolve(promise).catch((error) => toast(errorText(error)));
}

function onClick(event) {
  const target = event.target.closest('button, input[type="checkbox"]');
  if (!target || !document.getElementById('app').contains(target)) return;
  if (target.matches('[data-view]')) return report(changeView(target.dataset.view));
  if (target.matches('[data-select]')) return toggleSelection(target);
  if (target.matches('[data-id]')) {
    const id = target.dataset.id;
    if (state.quick) {
      const entry = entryById(id);
      if (entry) report(copyText(entry.body));
      return;
    }
    return report(openEntry(id));
  }
  if (target.matches('[data-original]')) return report(openEntry(target.dataset.original));
  const action = target.dataset.action;
  if (action && ACTIONS[action]) report(ACTIONS[action]());
}

function toggleSelection(box) {
  const id = box.dataset.select;
  if (box.checked) state.selection.add(id);
  else state.selection.delete(id);
  const exportButton = document.querySelector('.toolbar [data-action="export-menu"]');
  if (exportButton) exportButton.textContent = exportLabel();
}

function onInput(event) {
  const target = event.target;
  if (target.id === 'search') {
    // Rebuilding under an input method's composition would break it; the final text follows.
    if (event.isComposing) return;
    searchFor(target.value);
    return;
  }
  if (target.closest('#editor-form')) editorInput();
}

function searchFor(value) {
  state.query = value;
  render();
  const search = document.getElementById('search');
  if (search && document.activeElement !== search) search.focus();
}

function onChange(event) {
  const target = event.target;
  if (target.matches('[data-setting]')) return report(changeSetting(target));
  if (target.id === 'import-input') {
    const file = target.files && target.files[0];
    target.value = '';
    if (file) report(restoreFromFile(file));
  }
}

function onSubmit(event) {
  if (event.target.id !== 'editor-form') return;
  event.preventDefault();
  report(save());
}

// Quick mode works without a mouse: ↑/↓ walk the rows (and back up to the search box);
// Enter on a row is the row button's own click.
function onKeyDown(event) {
  if (!state.quick || (event.key !== 'ArrowDown' && event.key !== 'ArrowUp')) return;
  const active = document.activeElement;
  const rows = [...document.querySelectorAll('#list button[data-id]')];
  if (rows.length === 0) return;
  const index = rows.indexOf(active);
  let next = null;
  if (active && active.id === 'search') {
    if (event.key === 'ArrowDown') next = rows[0];
  } else if (index >= 0) {
    if (event.key === 'ArrowDown') {
      if (index + 1 === rows.length) appendRows();
      next = document.querySelectorAll('#list button[data-id]')[index + 1] || null;
    } else {
      next = index === 0 ? document.getElementById('search') : rows[index - 1];
    }
  }
  if (!next) return;
  event.preventDefault();
  next.focus();
  next.scrollIntoView({ block: 'nearest' });
}

// ─── start ───────────────────────────────────────────────────────────────────────────────

async function start() {
  let snapshot;
  try {
    snapshot = await vault('snapshot');
  } catch (error) {
    renderLoadFailure(errorText(error));
    return;
  }
  acceptSnapshot(snapshot);
  render();
  if (!subscribed) {
    subscribed = true;
    window.addEventListener('vault-changed', () => report(refresh()));
  }
  if (state.quick) {
    document.getElementById('search').focus();
  } else if (!start.scheduled) {
    start.scheduled = true;
    checkUpdate(false);
    setInterval(() => checkUpdate(false), UPDATE_SPACING_MS);
  }
}

function wire() {
  if (state.quick) document.body.classList.add('quick');
  const app = document.getElementById('app');
  app.addEventListener('click', onClick);
  app.addEventListener('input', onInput);
  app.addEventListener('compositionend', (event) => {
    if (event.target.id === 'search') searchFor(event.target.value);
  });
  app.addEventListener('change', onChange);
  app.addEventListener('submit', onSubmit);
  document.addEventListener('keydown', onKeyDown);
  darkScheme.addEventListener('change', () => {
    if (state.snapshot) applyTheme();
  });
  window.addEventListener('online', () => {
    if (state.snapshot && !isGuest()) scheduleSync();
  });
  window.addEventListener('beforeunload', (event) => {
    if (!state.dirty) return;
    event.preventDefault();
    event.returnValue = '';
  });
  start();
}

wire();
