'use strict';

// Every text of the web library in Chinese and English, and the language shown: the one this
// browser chose with the switch, else the one the server read from the browser's languages.

/* exported t, locale, switchLocale */

const { t, locale, switchLocale } = (() => {
  const TEXTS = {
    documentTitle: ['岚笺 · 提示词库', '岚笺 · Prompt library'],
    brand: ['岚笺', '岚笺'],
    otherLanguage: ['English', '中文'],
    signOut: ['退出登录', 'Sign out'],
    navLabel: ['资料库导航', 'Library navigation'],
    navLibrary: ['全部提示词', 'All prompts'],
    navConflicts: ['冲突版本', 'Conflicts'],
    navTrash: ['回收站', 'Trash'],
    searchLabel: ['搜索提示词', 'Search prompts'],
    searchPlaceholder: ['搜索标题、正文或标签', 'Search title, content or tags'],
    newPrompt: ['新建', 'New prompt'],
    listLabel: ['提示词列表', 'Prompt list'],
    loading: ['正在载入提示词…', 'Loading prompts…'],
    loadFailed: ['无法载入提示词：', 'Could not load the prompts: '],
    retry: ['重试', 'Retry'],
    emptyLibrary: ['留住下一次会用到的提示词', 'Keep a prompt for next time'],
    emptyLibraryLine: ['新建的提示词会保存到此账号，并同步到你的其他设备。', 'New prompts are saved to this account and synced to your other devices.'],
    emptySearch: ['没有匹配的提示词', 'No matching prompts'],
    emptyTrash: ['回收站为空', 'Trash is empty'],
    emptyConflicts: ['没有待处理冲突', 'No unresolved conflicts'],
    emptyOtherLine: ['试试其他关键词，或返回全部提示词。', 'Try another search or return to all prompts.'],
    trashNotice: ['删除的条目保留 30 天，可以在这里恢复。', 'Deleted items are kept for 30 days and can be restored here.'],
    showMore: ['再显示 {count} 条', 'Show {count} more'],
    visible: ['{count} 条可见', '{count} visible'],
    untitled: ['无标题', 'Untitled'],
    conflictCopy: ['冲突副本', 'Conflict copy'],
    conflictCopyNotice: ['此条为冲突副本。', 'This is a conflict copy.'],
    viewOriginal: ['查看原版本', 'View original'],
    resolve: ['标记已解决', 'Mark resolved'],
    back: ['返回列表', 'Back to the list'],
    copy: ['复制', 'Copy'],
    fillAndCopy: ['填入并复制', 'Fill and copy'],
    copied: ['已复制', 'Copied'],
    edit: ['编辑', 'Edit'],
    moveToTrash: ['移至回收站', 'Move to trash'],
    restore: ['恢复条目', 'Restore'],
    inTrash: ['此条在回收站中。', 'This prompt is in the trash.'],
    editorLabel: ['提示词编辑器', 'Prompt editor'],
    newHeading: ['新建提示词', 'New prompt'],
    editHeading: ['编辑提示词', 'Edit prompt'],
    fieldTitle: ['标题', 'Title'],
    fieldBody: ['正文', 'Content'],
    fieldTags: ['标签，用逗号分隔', 'Tags, separated by commas'],
    save: ['保存并同步', 'Save and sync'],
    cancel: ['取消', 'Cancel'],
    saved: ['已保存并同步', 'Saved and synced'],
    movedToTrash: ['已移至回收站', 'Moved to the trash'],
    restored: ['已恢复', 'Restored'],
    resolved: ['冲突已标记为解决', 'Conflict marked resolved'],
    conflictMade: [
      '另一台设备同时改了这条提示词：两个版本都已保留，你的修改在冲突副本里。',
      'Another device changed this prompt at the same time: both versions are kept, yours as a conflict copy.',
    ],
    notTaken: ['服务器没有接受这次修改，列表已更新为服务器上的版本。', 'The server did not take this change; the list now shows its version.'],
    discard: ['放弃未保存的输入？', 'Discard unsaved input?'],
    fillTitle: ['填写变量', 'Fill in variables'],
    fieldClipboard: ['要放入的剪贴板内容', 'Clipboard text to put in'],
    fieldSelection: ['要放入的选中文字', 'Selected text to put in'],
    copyFailed: ['浏览器不允许复制：', 'The browser did not allow copying: '],
    weekdays: ['星期日,星期一,星期二,星期三,星期四,星期五,星期六', 'Sunday,Monday,Tuesday,Wednesday,Thursday,Friday,Saturday'],
    weekdaysShort: ['周日,周一,周二,周三,周四,周五,周六', 'Sun,Mon,Tue,Wed,Thu,Fri,Sat'],
    templateIncludeMissing: ['没有标题为“{title}”的提示词可以引入。', 'No prompt titled “{title}” to include.'],
    templateIncludeCycle: ['引入绕回了自身：{path}。', 'The includes go round in a circle: {path}.'],
    templateIncludeLimit: ['引入的提示词超过 {limit} 处。', 'More than {limit} prompts are included.'],
  };

  const CHOSEN_KEY = 'lanjian-web-locale';

  // 'zh' or 'en'.
  function locale() {
    const chosen = localStorage.getItem(CHOSEN_KEY);
    if (chosen === 'zh' || chosen === 'en') return chosen;
    return document.documentElement.lang === 'en' ? 'en' : 'zh';
  }

  function switchLocale() {
    localStorage.setItem(CHOSEN_KEY, locale() === 'en' ? 'zh' : 'en');
  }

  function t(key, values) {
    const text = TEXTS[key][locale() === 'en' ? 1 : 0];
    if (!values) return text;
    return text.replace(/\{(\w+)\}/g, (whole, name) => (name in values ? String(values[name]) : whole));
  }

  return { t, locale, switchLocale };
})();
