// @vitest-environment node
// The screen-reader lines of a session's steps.
import { describe, expect, it } from 'vitest';
import {
  autoSamplerReducer,
  DEFAULT_CONFIG,
  initialState,
  type AutoSamplerAction,
} from '../../autoSampler';
import { announcement } from './announcements';

describe('announcements', () => {
  it('names each step of a session and the progress marks once', () => {
    let s = initialState({
      ...DEFAULT_CONFIG,
      noteRange: { lowest: 60, highest: 69 },
      audioInputDeviceId: 'a',
      midiOutputDeviceId: 'o',
    });
    const heard: string[] = [];
    const step = (a: AutoSamplerAction) => {
      const next = autoSamplerReducer(s, a);
      const line = announcement(s, next, 'C4');
      if (line) heard.push(line);
      s = next;
    };
    const audio = { sampleRate: 1, frameCount: 1, channels: [new Float32Array(1)] };
    step({ type: 'START_SESSION' });
    for (const note of [60, 63, 66, 69]) {
      step({ type: 'RECORD_NOTE_START', note });
      step({ type: 'RECORD_NOTE_COMPLETE', midiNote: note, blob: new Blob() });
      step({
        type: 'PROCESS_SAMPLE_COMPLETE',
        midiNote: note,
        audioBuffer: audio,
        wavData: new Uint8Array(1),
      });
    }
    step({ type: 'COMPLETE_SESSION' });
    expect(heard).toEqual([
      'Recording note C4, 1 of 4',
      'Processing note C4',
      'Completed note C4. Recording progress: 25% complete',
      'Recording note D#4, 2 of 4',
      'Processing note D#4',
      'Completed note D#4. Recording progress: 50% complete',
      'Recording note F#4, 3 of 4',
      'Processing note F#4',
      'Completed note F#4. Recording progress: 75% complete',
      'Recording note A4, 4 of 4',
      'Processing note A4',
      'Completed note A4. Recording progress: 100% complete',
      'Recording session complete. 4 samples recorded.',
    ]);
  });
});
