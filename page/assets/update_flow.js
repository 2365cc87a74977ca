'use strict';

// The updater: checks (by itself every 6 hours unless the mode is manual, or when asked),
// downloads and installation. Its progress is `state.update`; every offer the page drops is
// released to the shell.

/* global ask, errorText, escapeHtml, guard, renderSettingsIfShown, shell, state, t, toast, vault */
/* exported watchForUpdates, checkUpdate, installUpdate */

const { watchForUpdates, checkUpdate, installUpdate } = (() => {
  const UPDATE_SPACING_MS = 6 * 60 * 60 * 1000;
  const UPDATE_TIMEOUT_MS = 15000;

  let updatesWatched = false;

  // The first check after the page starts, then one every spacing; a retried start adds none.
  function watchForUpdates() {
    if (updatesWatched) return;
    updatesWatched = true;
    window.addEventListener('update-progress', showDownloadProgress);
    checkUpdate(false);
    setInterval(() => checkUpdate(false), UPDATE_SPACING_MS);
  }

  function releaseOffer(offer) {
    if (offer) shell('release', { handle: offer.handle }).catch(() => {});
  }

  async function checkUpdate(forced) {
    const flow = state.update;
    if (flow.checking || flow.downloading) return;
    if (!forced && state.snapshot.settings.update_mode === 'manual') return;
    if (!forced && Date.now() - flow.lastCheck < UPDATE_SPACING_MS) return;
    flow.lastCheck = Date.now();
    flow.checking = true;
    flow.status = { key: 'checking' };
    try {
      await takeAnswer(await shell('check', { timeout: UPDATE_TIMEOUT_MS }));
    } catch (error) {
      // A download that failed after the check (a refused signature above all) says so.
      if (flow.status?.key !== 'downloadFailed') flow.status = { key: 'checkFailed' };
      if (forced) toast(errorText(error));
    } finally {
      flow.checking = false;
    }
    renderSettingsIfShown();
  }

  // A check's answer: the version already downloaded stays as it is; anything else replaces the
  // offer, which is dropped when this system cannot run it.
  async function takeAnswer(answer) {
    const flow = state.update;
    if (flow.downloaded && answer && flow.offer && answer.version === flow.offer.version) {
      releaseOffer(answer);
      flow.status = { key: 'downloadedAwaiting' };
      return;
    }
    releaseOffer(flow.offer);
    flow.offer = answer || null;
    flow.downloaded = false;
    if (!flow.offer) {
      flow.status = { key: 'upToDate' };
      return;
    }
    const manifest = flow.offer.manifest;
    const minimum = manifest && isObject(manifest.minimum_os) ? manifest.minimum_os : {};
    const { compatible } = await vault('update-compatible', minimum);
    if (!compatible) {
      flow.status = { key: 'incompatible' };
      releaseOffer(flow.offer);
      flow.offer = null;
      return;
    }
    flow.status = { key: 'available', values: { version: flow.offer.version } };
    if (state.snapshot.settings.update_mode === 'download') await download();
  }

  function isObject(value) {
    return value !== null && typeof value === 'object' && !Array.isArray(value);
  }

  // The shell reports a running download's bytes ({done, total}); the status line shows the
  // percentage while the size is known.
  function showDownloadProgress(event) {
    const flow = state.update;
    const { done, total } = event.detail || {};
    if (!flow.downloading || !(total > 0) || !(done >= 0)) return;
    const percent = Math.min(100, Math.floor((done * 100) / total));
    flow.status = { key: 'downloadingPercent', values: { percent } };
    renderSettingsIfShown();
  }

  async function download() {
    const flow = state.update;
    if (!flow.offer || flow.downloading || flow.downloaded) return;
    flow.status = { key: 'downloading' };
    renderSettingsIfShown();
    if (state.snapshot.update_supported === false) {
      flow.status = { key: 'unsupported' };
      renderSettingsIfShown();
      return;
    }
    flow.downloading = true;
    try {
      await shell('download', { handle: flow.offer.handle });
      flow.downloaded = true;
    } catch (error) {
      flow.status = { key: 'downloadFailed', values: { reason: errorText(error) } };
      throw error;
    } finally {
      flow.downloading = false;
    }
    flow.status = { key: 'downloadedReady' };
    toast(t('downloadedReady'));
    renderSettingsIfShown();
  }

  // A system package is updated by the system: the button opens its software tool on this
  // application when one takes the link; without one the status names the command to run.
  async function openSoftwareTool() {
    const flow = state.update;
    try {
      await vault('software-updates');
      flow.status = { key: 'softwareOpened' };
    } catch {
      flow.status = { key: 'unsupported' };
    }
    renderSettingsIfShown();
  }

  async function installUpdate() {
    const flow = state.update;
    if (!flow.offer) return;
    if (state.snapshot.update_supported === false) {
      await openSoftwareTool();
      return;
    }
    if (!flow.downloaded) {
      try {
        await download();
      } finally {
        renderSettingsIfShown();
      }
      return;
    }
    if (!(await guard())) return;
    const notes = flow.offer.body || t('installDefault');
    const choice = await ask(t('installTitle'), `<p class="notes">${escapeHtml(notes)}</p>`, [
      ['cancel', t('later')],
      ['install', t('install'), 'primary'],
    ]);
    if (choice !== 'install') return;
    await vault('before-update');
    // The user has agreed to leave; the unload prompt must not stop the restart.
    state.dirty = false;
    await shell('install', { handle: flow.offer.handle });
    await shell('restart');
  }

  return { watchForUpdates, checkUpdate, installUpdate };
})();
