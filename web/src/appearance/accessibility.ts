// Accessibility settings, each in its own local-storage key: colour-vision mode, font scale and
// reduced motion. A write that fails keeps the value in memory until that key changes in storage.
import { readLocal, removeLocal, writeLocal } from '../platform/localStore';
import { log } from '../platform/log';
import { valueStore } from '../platform/valueStore';
import { colorVisionMode, type ColorVisionMode } from './colorVision';

export type ReduceMotion = 'on' | 'system';

export interface AccessibilitySettings {
  colorblindMode: ColorVisionMode;
  fontScale: number;
  reduceMotion: ReduceMotion;
}

export const ACCESSIBILITY_DEFAULTS: AccessibilitySettings = {
  colorblindMode: 'default',
  fontScale: 1,
  reduceMotion: 'system',
};

export const FONT_SCALE_MIN = 0.85;
export const FONT_SCALE_MAX = 1.5;

export function createAccessibilityStore(prefix = 'kestrin_') {
  const keys = {
    colorblindMode: `${prefix}colorblind_mode`,
    fontScale: `${prefix}font_scale`,
    reduceMotion: `${prefix}reduce_motion`,
  } as const;
  const held: Partial<AccessibilitySettings> = {};

  function load(): AccessibilitySettings {
    const mode = held.colorblindMode ?? readLocal(keys.colorblindMode);
    const scaleText = held.fontScale ?? readLocal(keys.fontScale);
    const scale = scaleText === null ? NaN : Number(scaleText);
    const motion = held.reduceMotion ?? readLocal(keys.reduceMotion);
    return {
      colorblindMode: colorVisionMode(mode)
        ? (mode as ColorVisionMode)
        : ACCESSIBILITY_DEFAULTS.colorblindMode,
      fontScale:
        Number.isFinite(scale) && scale >= FONT_SCALE_MIN && scale <= FONT_SCALE_MAX
          ? scale
          : ACCESSIBILITY_DEFAULTS.fontScale,
      reduceMotion: motion === 'on' ? 'on' : 'system',
    };
  }

  function applyMotionAttribute(s: AccessibilitySettings) {
    try {
      if (s.reduceMotion === 'on')
        document.documentElement.setAttribute('data-reduce-motion', 'on');
      else document.documentElement.removeAttribute('data-reduce-motion');
    } catch {
      // No document (a worker or a test without one): the style sheet has nothing to read.
    }
  }

  function changed() {
    const next = load();
    applyMotionAttribute(next);
    snapshot.set(next);
  }

  function save<K extends keyof AccessibilitySettings>(
    field: K,
    value: AccessibilitySettings[K],
    what: string,
  ) {
    const failed = writeLocal(keys[field], String(value));
    if (failed) {
      log('warn', `Failed to save ${what}: ${String(failed)}`);
      held[field] = value;
    } else {
      delete held[field];
    }
    changed();
  }

  if (typeof window !== 'undefined') {
    window.addEventListener('storage', (e) => {
      const k = e.key;
      if (k === null || Object.values(keys).includes(k as never)) {
        for (const [field, key] of Object.entries(keys))
          if (k === null || k === key) delete held[field as keyof AccessibilitySettings];
        changed();
      }
    });
  }
  const snapshot = valueStore<AccessibilitySettings>(load());
  // The page's style sheet reads the mark: a choice saved earlier holds from the start.
  if (snapshot.get().reduceMotion === 'on') applyMotionAttribute(snapshot.get());

  return {
    keys,
    load,
    getSnapshot: snapshot.get,
    subscribe: snapshot.subscribe,
    saveColorblindMode: (m: ColorVisionMode) => save('colorblindMode', m, 'colour-blind mode'),
    saveFontScale: (s: number) =>
      save(
        'fontScale',
        Math.min(FONT_SCALE_MAX, Math.max(FONT_SCALE_MIN, Number.isFinite(s) ? s : 1)),
        'font scale',
      ),
    saveReduceMotion: (m: ReduceMotion) => save('reduceMotion', m, 'Reduce Motion'),
    reset() {
      for (const key of Object.values(keys)) removeLocal(key);
      for (const f of Object.keys(held)) delete held[f as keyof AccessibilitySettings];
      changed();
    },
    /** Re-reads storage (the "accessibility-settings-changed" event). */
    refresh: changed,
  };
}

export type AccessibilityStore = ReturnType<typeof createAccessibilityStore>;

export const accessibility = createAccessibilityStore();

export function fontScaleLabel(scale: number): string {
  if (scale <= 0.85) return 'Small';
  if (scale <= 1) return 'Default';
  if (scale <= 1.25) return 'Large';
  return 'Extra Large';
}
