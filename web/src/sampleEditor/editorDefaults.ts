// "Save Current as Default": what a new session starts from, kept in the preferences store.
import type { EditorDefaults } from './actions';
import type { EditorDocument } from './document';

export function defaultsOf(doc: EditorDocument): EditorDefaults {
  const o = doc.outputSettings;
  return {
    kitScaleRoot: doc.kitScaleRoot,
    kitScaleType: doc.kitScaleType,
    kitRootPad: doc.kitRootPad,
    attack: doc.globalParams.attack,
    release: doc.globalParams.release,
    sampleRate: o.sampleRate,
    bitDepth: o.bitDepth,
    channels: o.channels,
    normalize: o.normalize,
    normalizeLevel: o.normalizeLevel,
    pitchShiftOctaves: o.pitchShiftOctaves,
  };
}

const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : undefined);

/** Stored defaults as the document takes them; anything of the wrong kind is left out. */
export function readDefaults(stored: Record<string, unknown>): EditorDefaults {
  const bitDepth = num(stored.bitDepth);
  const channels = num(stored.channels);
  return {
    kitScaleRoot: num(stored.kitScaleRoot),
    kitScaleType: typeof stored.kitScaleType === 'string' ? stored.kitScaleType : undefined,
    kitRootPad: num(stored.kitRootPad),
    attack: num(stored.attack),
    release: num(stored.release),
    sampleRate: num(stored.sampleRate),
    bitDepth: [8, 10, 12, 16, 24].includes(bitDepth ?? 0)
      ? (bitDepth as EditorDefaults['bitDepth'])
      : undefined,
    channels: channels === 1 || channels === 2 ? channels : undefined,
    normalize: typeof stored.normalize === 'boolean' ? stored.normalize : undefined,
    normalizeLevel: num(stored.normalizeLevel),
    pitchShiftOctaves: num(stored.pitchShiftOctaves),
  };
}
