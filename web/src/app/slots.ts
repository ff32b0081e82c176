// Where the areas built later plug into the page's start-up and frame. Each slot does nothing
// until its area replaces it here; none may fail the start-up.
import { seam } from '../platform/frame/seams';

export const startupSlots = seam('startupSlots', {
  /** Launch health: report a start-up phase ("main.started", "frame.committed"). */
  reportPhase: async (_phase: string): Promise<void> => {},
  /** Store-review bookkeeping. */
  startReviewBookkeeping: (): void => {},
  /** The Recycle Bin's import of the older bin. */
  recycleLaunchImport: async (): Promise<void> => {},
  /** Usage analytics, started without waiting. */
  initAnalytics: async (): Promise<void> => {},
  /**
   * Launch health, once analytics is initialised after the intro: sends the native crash log and
   * the launch-recovery report through the analytics seam.
   */
  forwardLaunchReports: (): void => {},
  /** Storage migrations of the project stores. */
  storageMigrations: async (): Promise<void> => {},
  /** Clean-up of old recovery sessions. */
  cleanupRecoverySessions: async (): Promise<void> => {},
  /** The start-up hazards are over. */
  hazardsOver: async (): Promise<void> => {},
  /** Hands the unlocked audio context to the shared audio context. */
  audioContextUnlocked: (_ctx: AudioContext): void => {},
  /** Stops every playback the interface started (Escape). */
  stopAllPlayback: (): void => {},
});

/** The tasks that run after the intro, in parallel; each may hold the later ones. */
export const afterIntroSlots = seam('afterIntroSlots', {
  analyticsAndWelcome: async (): Promise<void> => {},
  sessionRecovery: async (): Promise<void> => {},
  updateCheck: async (): Promise<void> => {},
  whatsNew: async (): Promise<void> => {},
  tourOffers: async (): Promise<void> => {},
});

/** Frame services other areas provide. */
export const frameSlots = seam('frameSlots', {
  /** Opens the keyboard shortcut reference. */
  openShortcutReference: (): void => {},
  /** The number of items in the Recycle Bin, or undefined while unknown. */
  recycleBinCount: (): number | undefined => undefined,
  /** Tells the frame when the Recycle Bin's count changed. */
  subscribeRecycleBinCount:
    (_listener: () => void): (() => void) =>
    () => {},
  /** Whether the stem engine can separate; null while unknown. */
  stemsAvailable: (): boolean | null => null,
  /** Tells the frame when whether the stem engine can separate changed. */
  subscribeStemsAvailable:
    (_listener: () => void): (() => void) =>
    () => {},
  /** A tour for the path exists: "Tour This Tool" starts it. */
  tourForRoute: (_path: string): (() => void) | null => null,
});
