// The app-level prompts after the intro (welcome, unsaved work, update, What's New, shortcut
// reference): which is open, which checks have settled, and the "app-modal" hold that keeps
// guided tours waiting meanwhile.
import { createStore } from 'zustand/vanilla';
import { AppModalHolds } from '../platform/frame/appModalHolds';
import type { UpdateInfo, DownloadEntry } from '../updates/updateCheck';
import type { ChangelogEntry } from '../updates/whatsNew';
import type { SessionRecord } from '../unsavedWork';

export interface PromptsState {
  welcomeChecked: boolean;
  welcomeOpen: boolean;
  recoveryChecked: boolean;
  recovery: SessionRecord | null;
  /** When the session was found: its age is shown from then. */
  recoveryFoundAt: number;
  whatsNewSettled: boolean;
  whatsNew: ChangelogEntry[] | null;
  update: { info: UpdateInfo; entry: DownloadEntry | null } | null;
  shortcutsOpen: boolean;
}

export const INITIAL_PROMPTS: PromptsState = {
  welcomeChecked: false,
  welcomeOpen: false,
  recoveryChecked: false,
  recovery: null,
  recoveryFoundAt: 0,
  whatsNewSettled: false,
  whatsNew: null,
  update: null,
  shortcutsOpen: false,
};

export const promptsStore = createStore<PromptsState>(() => ({ ...INITIAL_PROMPTS }));

export function holdsAppModal(s: PromptsState): boolean {
  return (
    !s.welcomeChecked ||
    s.welcomeOpen ||
    !s.whatsNewSettled ||
    s.whatsNew !== null ||
    !s.recoveryChecked ||
    s.recovery !== null ||
    s.update !== null ||
    s.shortcutsOpen
  );
}

AppModalHolds.set('app-modal', holdsAppModal(promptsStore.getState()));
promptsStore.subscribe((s) => AppModalHolds.set('app-modal', holdsAppModal(s)));

const set = (p: Partial<PromptsState>) => promptsStore.setState(p);

export const prompts = {
  welcomeChecked: (open: boolean) => set({ welcomeChecked: true, welcomeOpen: open }),
  closeWelcome: () => set({ welcomeOpen: false }),
  recoveryChecked: (found: SessionRecord | null, now = Date.now()) =>
    set({ recoveryChecked: true, recovery: found, recoveryFoundAt: now }),
  closeRecovery: () => set({ recovery: null }),
  whatsNewSettled: (entries: ChangelogEntry[] | null = null) =>
    set({ whatsNewSettled: true, whatsNew: entries }),
  closeWhatsNew: () => set({ whatsNew: null }),
  openUpdate: (info: UpdateInfo, entry: DownloadEntry | null) => set({ update: { info, entry } }),
  closeUpdate: () => set({ update: null }),
  openShortcuts: () => set({ shortcutsOpen: true }),
  closeShortcuts: () => set({ shortcutsOpen: false }),
};

/** Resolves once the state satisfies `ok`. */
export function whenPrompts(ok: (s: PromptsState) => boolean): Promise<void> {
  if (ok(promptsStore.getState())) return Promise.resolve();
  return new Promise((resolve) => {
    const off = promptsStore.subscribe((s) => {
      if (!ok(s)) return;
      off();
      resolve();
    });
  });
}

/** The welcome has been handled: checked, and not open. */
export const welcomeSettled = (s: PromptsState) => s.welcomeChecked && !s.welcomeOpen;

export function resetPromptsForTests(): void {
  promptsStore.setState({ ...INITIAL_PROMPTS });
}
