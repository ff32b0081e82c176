// The page's start-up order and the work that follows the frame's first commit and the intro.
import { isNativeShell, invoke } from '../platform/bridge';
import { getPlatform } from '../platform/appInfo';
import { installConsoleCapture, log, setDebugLogging } from '../platform/log';
import { purgePreviousLogs } from '../platform/nativeLogs';
import { preferences } from '../platform/preferences';
import { readBetaMode } from '../shell/betaMode';
import { installEscapeRules } from './globalKeys';
import { afterIntroSlots, startupSlots } from './slots';

let splashReadySent = false;

/** Inside the shell: two animation frames or 100 ms, then the splash hand-over once. */
export function splashHandOver(): Promise<void> {
  if (!isNativeShell() || splashReadySent) return Promise.resolve();
  splashReadySent = true;
  return new Promise<void>((resolve) => {
    let done = false;
    const fire = () => {
      if (done) return;
      done = true;
      // The desktop window is not granted this command; its refusal changes nothing.
      invoke('plugin:vantorel-splash|ready').catch(() => {});
      resolve();
    };
    requestAnimationFrame(() => requestAnimationFrame(fire));
    setTimeout(fire, 100);
  });
}

/** Steps that run before anything is drawn. */
export async function beforeRender(): Promise<string> {
  void splashHandOver();
  installConsoleCapture();
  log('info', 'App starting');
  startupSlots.reportPhase('main.started').catch(() => {});
  try {
    startupSlots.startReviewBookkeeping();
  } catch {
    // Review bookkeeping is optional: the app starts without it.
  }
  startupSlots
    .recycleLaunchImport()
    .catch((e) => log('error', `[RecycleBin] Launch import failed: ${String(e)}`));
  const platform = await getPlatform();
  try {
    document.documentElement.setAttribute('data-vtl-platform', platform);
  } catch {
    // Without the mark the style sheet falls back to its default platform look.
  }
  document.addEventListener('contextmenu', (e) => e.preventDefault());
  installEscapeRules(() => startupSlots.stopAllPlayback());
  void startupSlots.initAnalytics().catch(() => {});
  return platform;
}

let committed = false;

/** Once, after the frame's first commit. */
export async function onFrameCommitted(): Promise<void> {
  if (committed) return;
  committed = true;
  startupSlots.reportPhase('frame.committed').catch(() => {});
  void Promise.allSettled([
    startupSlots.storageMigrations(),
    startupSlots.cleanupRecoverySessions(),
  ]).then(() => startupSlots.hazardsOver().catch(() => {}));
  // A file dropped outside a drop zone must never replace the page.
  document.addEventListener('dragover', (e) => e.preventDefault());
  document.addEventListener('drop', (e) => e.preventDefault());
  void purgePreviousLogs(7);
  // Debug logging lasts one run.
  setDebugLogging(false);
  const prefs = preferences();
  void prefs
    .init()
    .then(() => {
      if (prefs.get('verboseLogging')) prefs.set('verboseLogging', false);
    })
    .catch(() => {});
  void readBetaMode().catch(() => {});
  installAudioUnlock();
}

function installAudioUnlock() {
  const events = ['click', 'keydown', 'touchstart'] as const;
  const unlock = () => {
    events.forEach((e) => window.removeEventListener(e, unlock, true));
    try {
      const Ctor =
        window.AudioContext ??
        (window as unknown as { webkitAudioContext?: typeof AudioContext }).webkitAudioContext;
      if (!Ctor) return;
      const ctx = new Ctor({ latencyHint: 'interactive', sampleRate: 44100 });
      void ctx.resume().catch(() => {});
      const buffer = ctx.createBuffer(1, 1, 44100);
      const src = ctx.createBufferSource();
      src.buffer = buffer;
      src.connect(ctx.destination);
      src.start(0);
      startupSlots.audioContextUnlocked(ctx);
    } catch {
      // Audio that cannot start now starts on the first play instead.
    }
  };
  events.forEach((e) => window.addEventListener(e, unlock, true));
}

let afterIntroRan = false;

/** After the intro (or at once under automation): the later start-up tasks, in parallel. */
export async function runAfterIntro(): Promise<void> {
  if (afterIntroRan) return;
  afterIntroRan = true;
  await Promise.allSettled(
    Object.values(afterIntroSlots).map((task) => Promise.resolve().then(task)),
  );
}
