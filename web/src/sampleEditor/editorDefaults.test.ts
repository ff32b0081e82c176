// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { initialDocument } from './document';
import { defaultsOf, readDefaults } from './editorDefaults';
import { editorReducer } from './reducer';

describe('editor defaults', () => {
  it('start a new document and every mode from what was saved', () => {
    const saved = editorReducer(initialDocument(), { type: 'SET_BIT_DEPTH', value: 24 });
    const stored = JSON.parse(JSON.stringify(defaultsOf(saved))) as Record<string, unknown>;
    const fresh = editorReducer(initialDocument(), {
      type: 'APPLY_EDITOR_DEFAULTS',
      defaults: readDefaults({ ...stored, playMode: 'loop' }),
    });
    expect(fresh.outputSettings.bitDepth).toBe(24);
    expect(fresh.globalParams.playMode).toBeUndefined();
    expect(fresh.savedModeSettings.kit?.outputSettings.bitDepth).toBe(24);
    const kit = editorReducer(fresh, { type: 'SET_MODE', mode: 'kit' });
    expect(kit.outputSettings.bitDepth).toBe(24);
  });

  it('leave out stored values of the wrong kind', () => {
    expect(readDefaults({ bitDepth: 20, channels: 3, sampleRate: 'fast', attack: 5 })).toEqual(
      expect.objectContaining({
        bitDepth: undefined,
        channels: undefined,
        sampleRate: undefined,
        attack: 5,
      }),
    );
  });
});
