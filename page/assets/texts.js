'use strict';

// Every text of the page in Chinese and English; {name} marks a value filled in at render time.

/* global state */
/* exported LOAD_FAILED, t, escapeHtml */

const { LOAD_FAILED, t, escapeHtml } = (() => {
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
    guestNotice: [
      '登录前保存在本机的 {count} 条提示词仍在游客库中，没有丢失。合并：归入此账号并同步，置顶和使用记录随之带过来；不合并：两边分开，退出登录后仍会看到它们。',
      'The {count} prompts saved on this device before you signed in are still in the guest library, nothing is lost. Merge: they join this account and sync, with their pins and use history; keep apart: they stay separate and show again after you sign out.',
    ],
    guestNoticeOne: [
      '登录前保存在本机的 1 条提示词仍在游客库中，没有丢失。合并：归入此账号并同步，置顶和使用记录随之带过来；不合并：两边分开，退出登录后仍会看到它。',
      'The prompt saved on this device before you signed in is still in the guest library, nothing is lost. Merge: it joins this account and syncs, with its pin and use history; keep apart: it stays separate and shows again after you sign out.',
    ],
    mergeGuest: ['合并到此账号', 'Merge into this account'],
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
    statusPendingOne: ['1 条修改等待同步', '1 change waiting to sync'],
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
    emptyAccount: ['此账号还没有提示词', 'This account has no prompts yet'],
    emptyAccountLine: ['新建的提示词会保存到此账号，并同步到你的其他设备。', 'New prompts are saved to this account and synced to your other devices.'],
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
    mergeLineOne: [
      '将 1 条内容归入 {email} 并同步；账号原有内容会保留。',
      'Move 1 guest item into {email} and sync. Existing account content is retained.',
    ],
    merge: ['确认合并', 'Merge'],
    exportTitle: ['导出文本', 'Export text'],
    exportSelected: ['将导出选中的 {count} 条。', 'Export {count} selected items.'],
    exportSelectedOne: ['将导出选中的 1 条。', 'Export 1 selected item.'],
    exportAll: [
      '将导出全部内容，包括回收站和冲突副本，不受搜索条件影响。JSON 和 CSV 供其他工具使用，不含回收站。',
      'Export all content, including trash and conflicts, regardless of the search filter. JSON and CSV, for other tools, leave out the trash.',
    ],
    exportMd: ['Markdown (.md)', 'Markdown (.md)'],
    exportTxt: ['纯文本 (.txt)', 'Plain text (.txt)'],
    exportJson: ['JSON (.json)', 'JSON (.json)'],
    exportCsv: ['CSV 表格 (.csv)', 'CSV spreadsheet (.csv)'],
    signOutTitle: ['退出当前账号？', 'Sign out?'],
    signOutLine: [
      '默认保留本机内容，退出后隐藏；重新登录同一账号后可访问。',
      'Local content is retained and hidden until you sign in to the same account.',
    ],
    signOutPending: [
      '有 {count} 条修改尚未同步。清除会丢失这些修改，请先备份。',
      '{count} changes are not synced. Clearing local data will discard them. Back up first.',
    ],
    signOutPendingOne: [
      '有 1 条修改尚未同步。清除会丢失这些修改，请先备份。',
      '1 change is not synced. Clearing local data will discard it. Back up first.',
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
    afterPick: ['在快速窗口选中后', 'After picking in the quick window'],
    afterPickPaste: ['粘贴到原来的窗口', 'Paste into the window I came from'],
    afterPickCopy: ['仅复制', 'Copy only'],
    afterPickNote: [
      '按 Shift+Enter 总是仅复制。粘贴后剪贴板恢复原来的内容；终端使用它自己的粘贴键。',
      'Shift+Enter always copies only. After a paste the clipboard gets back what it held; terminals get their own paste key.',
    ],
    shortcutUnbound: [
      '快捷键 Ctrl+Alt+Space 在这个桌面上未能绑定（已被其他程序占用，或桌面拒绝）。请在桌面的键盘设置中为下面的命令设一个快捷键：',
      'Ctrl+Alt+Space could not be bound on this desktop (another program holds it, or the desktop refused). Bind a key to this command in the desktop\'s keyboard settings:',
    ],
    pasteUnavailable: [
      '这个桌面不允许岚笺向其他窗口粘贴，已改为复制到剪贴板。',
      'This desktop does not let 岚笺 paste into other windows; copied to the clipboard instead.',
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
    importOther: ['从其他工具导入', 'Import from other tools'],
    importPreviewTitle: ['导入预览', 'Import preview'],
    importCounts: [
      '文件中有 {count} 条提示词：{added} 条将新增，{duplicates} 条与库中已有的（标题和正文相同）重复，不会导入。',
      'Found {count} prompts: {added} will be added; {duplicates} repeat a prompt already here (same title and body) and are left out.',
    ],
    importProblems: ['以下内容未能完整转换：', 'Not everything could be carried over:'],
    importConfirm: ['导入 {added} 条', 'Import {added}'],
    importTooLarge: ['{name} 超过 20 MB，无法导入', '{name} is over 20 MB and cannot be imported'],
    imported: ['已导入 {count} 条', 'Imported {count} prompts'],
    importedOne: ['已导入 1 条', 'Imported 1 prompt'],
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
    groupAbout: ['关于', 'About'],
    aboutVersion: ['岚笺 · 提示词库 {version}', '岚笺 · Prompt Library {version}'],
    guestMode: ['游客模式', 'Guest mode'],
    loginSync: ['登录并开启同步', 'Sign in to sync'],
    exportAllContent: ['导出全部内容', 'Export all content'],
    trayUnhosted: [
      '这个桌面没有显示托盘图标的面板，此选项暂不起作用：关闭主窗口会直接退出岚笺。',
      'Nothing on this desktop shows tray icons, so this option has no effect: closing the main window quits 岚笺.',
    ],
    // Keyboard, quitting and the form's own checks
    quit: ['退出岚笺', 'Quit 岚笺'],
    quickPreviewLabel: ['预览', 'Preview'],
    bodyRequired: ['请填写正文。', 'Please fill in the content.'],
    keysTitle: ['键盘快捷键', 'Keyboard shortcuts'],
    close: ['关闭', 'Close'],
    keySearch: ['搜索', 'Search'],
    keyNew: ['新建提示词', 'New prompt'],
    keySave: ['保存', 'Save'],
    keyOpen: ['打开选中的提示词', 'Open the focused prompt'],
    keyMove: ['在列表中移动', 'Move through the list'],
    keyCopy: ['复制打开的提示词', 'Copy the open prompt'],
    keyTrash: ['移至回收站', 'Move to trash'],
    keyUndo: ['撤销上一步（移至回收站、恢复、保存的修改）', 'Undo the last move to trash, restore or saved edit'],
    keyLeave: ['离开编辑器，回到列表', 'Leave the editor for the list'],
    keyQuit: ['退出岚笺', 'Quit 岚笺'],
    keyHelp: ['显示本帮助', 'Show this help'],
    keyQuick: ['在任何地方打开快速复制窗口', 'Open the quick-copy window from anywhere'],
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
    restoredOne: ['已恢复 1 条', 'Restored 1 item'],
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
    downloadFailed: ['更新下载失败：{reason}', 'The update download failed: {reason}'],
    downloading: ['正在下载更新，完成后等待确认安装。', 'Downloading update. Installation requires confirmation.'],
    downloadingPercent: [
      '正在下载更新（{percent}%），完成后等待确认安装。',
      'Downloading update ({percent}%). Installation requires confirmation.',
    ],
    unsupported: [
      '当前安装方式不能自行更新：.deb 安装请运行 sudo apt update && sudo apt upgrade，其他请从下载页更新。',
      'This installation cannot update itself: for the .deb, run sudo apt update && sudo apt upgrade; otherwise update from the downloads page.',
    ],
    downloadedReady: ['更新已下载，等待你确认重启安装。', 'Update downloaded. Ready when you confirm installation.'],
    installTitle: ['备份后重启安装？', 'Back up and restart to install?'],
    installDefault: [
      '请确认已完成当前工作。安装前会备份数据库和可阅读文本。',
      'Finish your current work. The database and readable content are backed up before installation.',
    ],
    later: ['稍后', 'Later'],
    // Order, pins, tags and the trash's dates
    orderLabel: ['排序', 'Sort'],
    orderUsed: ['最近使用', 'Recently used'],
    orderEdited: ['最近修改', 'Recently edited'],
    orderTitle: ['标题', 'Title'],
    orderCreated: ['创建时间', 'Created'],
    pin: ['置顶', 'Pin'],
    unpin: ['取消置顶', 'Unpin'],
    filterTag: ['按标签筛选：{tag}', 'Filter by tag: {tag}'],
    deletedOn: ['删除于 {date} · 剩 {days} 天', 'Deleted {date} · {days} days left'],
    emptyTrashLine: ['移至回收站的提示词会在这里保留 30 天。', 'Prompts moved to the trash stay here for 30 days.'],
    emptyConflictsLine: ['同步时出现的冲突副本会显示在这里。', 'Conflict copies that syncing finds appear here.'],
    // Template variables
    fillTitle: ['填写变量', 'Fill in variables'],
    fillAndCopy: ['填入并复制', 'Fill and copy'],
    // Undo and limits
    undoKey: ['撤销 (Ctrl+Z)', 'Undo (Ctrl+Z)'],
    movedToTrash: ['已移至回收站', 'Moved to trash'],
    restoredEntry: ['已恢复条目', 'Restored'],
    counter: ['{count} / {limit}', '{count} / {limit}'],
    pasteTooLong: [
      '粘贴未完成：{field}最多 {limit} 字，粘贴后会有 {count} 字。',
      'Paste refused: {field} takes at most {limit} characters; it would have {count}.',
    ],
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

  // A text with a count of one takes the entry `<key>One` where there is one ("1 change").
  function t(key, values) {
    const one = values && values.count === 1 ? TEXTS[`${key}One`] : undefined;
    const text = (one || TEXTS[key])[english() ? 1 : 0];
    if (!values) return text;
    return text.replace(/\{(\w+)\}/g, (whole, name) => (name in values ? String(values[name]) : whole));
  }

  const ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

  function escapeHtml(value) {
    return String(value).replace(/[&<>"']/g, (c) => ESCAPES[c]);
  }

  return { LOAD_FAILED, t, escapeHtml };
})();
