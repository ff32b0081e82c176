// @vitest-environment node
// The configuration rules, the reducer's contract and the processing chain.
import { describe, expect, it } from 'vitest';
import type { AudioAsset } from '../audio/asset';
import { parseWavFile } from '../audio/wav';
import {
  CLEARED_VALUES,
  checkedDeviceSettings,
  checkedProcessingSettings,
  configError,
  configNotes,
  DEFAULT_CONFIG,
  type AutoSamplerConfig,
} from './config';
import { archiveName } from './exportZip';
import { classifyMediaError } from './mediaErrors';
import { convertChannels, encodePcm16, processAudio, trimSilence } from './processing';
import {
  autoSamplerReducer,
  initialState,
  lastProcessedSample,
  type SampleRecord,
} from './session';

const ready: AutoSamplerConfig = {
  ...DEFAULT_CONFIG,
  audioInputDeviceId: 'mic',
  midiOutputDeviceId: 'out',
};

describe('the configuration', () => {
  it('gives eight notes by default, the most a session takes', () => {
    expect(configNotes(DEFAULT_CONFIG)).toEqual([48, 51, 54, 57, 60, 63, 66, 69]);
    expect(configError(ready)).toBeNull();
  });

  it.each<[Partial<AutoSamplerConfig>, string]>([
    [{ noteRange: { lowest: -1, highest: 200 } }, 'Lowest note must be between 0 and 127'],
    [{ noteRange: { lowest: 60, highest: 128 } }, 'Highest note must be between 0 and 127'],
    [
      { noteRange: { lowest: 70, highest: 60 } },
      'Lowest note must be less than or equal to highest note',
    ],
    [{ interval: 13 }, 'Interval must be between 1 and 12 semitones'],
    [
      { noteRange: { lowest: 60, highest: 62 } },
      'Configuration creates only 1 sample. Minimum is 2.',
    ],
    [{ interval: 2 }, 'Configuration creates 11 samples. Maximum is 8 (EP-40 Riddim limit).'],
    [{ sustainTime: 400 }, 'Sustain time must be between 500 and 5000ms'],
    [{ preRollTime: 600 }, 'Pre-roll time must be between 100 and 500ms'],
    [{ postNoteTime: 100 }, 'Post-note time must be between 200 and 2000ms'],
    [{ midiChannel: 17, velocity: 0 }, 'MIDI channel must be between 1 and 16'],
    [{ velocity: 0 }, 'Velocity must be between 1 and 127'],
    [{ audioInputDeviceId: null, midiOutputDeviceId: null }, 'Please select an audio input device'],
    [{ midiOutputDeviceId: null }, 'Please select a MIDI output device'],
  ])('%j fails with the first rule it breaks', (change, message) => {
    expect(configError({ ...ready, ...change })).toBe(message);
  });

  it('takes back a cleared highest note as one the page accepts', () => {
    const cleared = {
      ...ready,
      noteRange: { lowest: CLEARED_VALUES.lowest, highest: CLEARED_VALUES.highest },
    };
    expect(configError(cleared)).toBeNull();
  });

  it('replaces each stored setting that fails its check by its default', () => {
    expect(
      checkedDeviceSettings({
        audioInputDeviceId: 5,
        midiOutputDeviceId: 'o',
        midiChannel: 3.5,
        velocity: 64,
      }),
    ).toEqual({ audioInputDeviceId: null, midiOutputDeviceId: 'o', midiChannel: 1, velocity: 64 });
    expect(
      checkedProcessingSettings({
        normalizeEnabled: 'yes',
        normalizeLevel: Infinity,
        trimSilenceEnabled: false,
        trimSilenceThreshold: -70,
        outputSampleRate: -1,
        outputChannels: 2,
        inputGain: -1,
      }),
    ).toEqual({
      normalizeEnabled: true,
      normalizeLevel: -6,
      trimSilenceEnabled: false,
      trimSilenceThreshold: -70,
      outputSampleRate: 22050,
      outputChannels: 2,
      inputGain: 1,
    });
  });
});

describe('the reducer', () => {
  it('returns the same state for a change that changes nothing and for a note without a sample', () => {
    const base = initialState();
    expect(autoSamplerReducer(base, { type: 'SET_VELOCITY', value: 100 })).toBe(base);
    expect(autoSamplerReducer(base, { type: 'RECORD_NOTE_START', note: 61 })).toBe(base);
    expect(autoSamplerReducer(base, { type: 'SET_NOTE_RANGE', lowest: 48, highest: 69 })).toBe(
      base,
    );
  });

  it('moves on to the next note when a note is recorded, and stays on the note of a retake', () => {
    let s = autoSamplerReducer(initialState(ready), { type: 'START_SESSION' });
    s = autoSamplerReducer(s, { type: 'RECORD_NOTE_COMPLETE', midiNote: 48, blob: new Blob() });
    expect([s.currentNoteIndex, s.currentNote, s.recordedSamples.get(48)?.status]).toEqual([
      1,
      51,
      'processing',
    ]);
    s = autoSamplerReducer(s, { type: 'RETAKE_SINGLE_NOTE', note: 48 });
    s = autoSamplerReducer(s, { type: 'RECORD_NOTE_COMPLETE', midiNote: 48, blob: new Blob() });
    expect([s.currentNoteIndex, s.currentNote]).toEqual([1, 48]);
  });
});

describe('the last recorded sample', () => {
  const audio = { sampleRate: 1000, frameCount: 1, channels: [new Float32Array(1)] };
  const rec = (midiNote: number, status: SampleRecord['status']): SampleRecord => ({
    midiNote,
    status,
    audioBuffer: status === 'complete' ? audio : null,
  });
  const state = (records: SampleRecord[], retakeNote: number | null = null) => ({
    ...initialState(),
    noteList: [48, 51, 54],
    recordedSamples: new Map(records.map((r) => [r.midiNote, r])),
    isRetaking: retakeNote !== null,
    retakeNote,
  });

  it.each([
    [
      'the latest finished note',
      [rec(48, 'complete'), rec(51, 'complete'), rec(54, 'processing')],
      null,
      51,
    ],
    ['none before the first one finishes', [rec(48, 'processing')], null, undefined],
    ['a finished retake', [rec(48, 'complete'), rec(51, 'complete')], 48, 48],
    [
      'nothing while the retake records',
      [rec(48, 'recording'), rec(51, 'complete')],
      48,
      undefined,
    ],
  ])('is %s', (_, records, retake, note) => {
    expect(lastProcessedSample(state(records, retake))?.midiNote).toBe(note);
  });
});

const tone = (channels: Float32Array[], rate = 1000): AudioAsset => ({
  sampleRate: rate,
  frameCount: channels[0].length,
  channels,
});

describe('processing', () => {
  it('leaves a silent recording alone and trims it to one second of silence', () => {
    const silent = tone([new Float32Array(3000)]);
    const r = processAudio(silent, 60, {
      normalizeLevel: -6,
      trimThreshold: -60,
      outputSampleRate: 1000,
      outputChannels: 1,
      inputGain: 1,
    });
    expect(r.audioBuffer.frameCount).toBe(1000);
    expect(r.audioBuffer.channels[0].every((v) => v === 0)).toBe(true);
  });

  it('normalises the peak and trims to the nearest zero crossings', () => {
    const c = new Float32Array(400);
    for (let i = 100; i < 300; i++) c[i] = 0.25 * Math.sin((2 * Math.PI * (i - 100)) / 50);
    const r = processAudio(tone([c]), 60, {
      normalizeLevel: 0,
      trimThreshold: -40,
      outputSampleRate: 1000,
      outputChannels: 1,
      inputGain: 1,
    });
    const out = r.audioBuffer.channels[0];
    expect(Math.max(...out.map(Math.abs))).toBeCloseTo(1, 3);
    expect(r.audioBuffer.frameCount).toBeLessThan(210);
    expect(Math.abs(out[0])).toBeLessThan(0.2);
    expect(trimSilence(tone([c]), -40).frameCount).toBe(r.audioBuffer.frameCount);
  });

  it('copies a mono input to both channels and averages stereo to mono', () => {
    const mono = tone([Float32Array.of(0.5, -0.5)]);
    expect(convertChannels(mono, 2).channels.map((c) => [...c])).toEqual([
      [0.5, -0.5],
      [0.5, -0.5],
    ]);
    const stereo = tone([Float32Array.of(1, 0), Float32Array.of(0, 0.5)]);
    expect([...convertChannels(stereo, 1).channels[0]]).toEqual([0.5, 0.25]);
    expect(() => convertChannels(mono, 3)).toThrow('Unsupported output channel count: 3');
  });

  it('writes 16-bit samples with the two scales, clamped and cut toward zero', () => {
    const pcm = encodePcm16(tone([Float32Array.of(-1, 1, 2, -0.5, 0.99999)]));
    expect([...new Int16Array(pcm.buffer)]).toEqual([-32768, 32767, 32767, -16384, 32766]);
  });

  it('writes the WAV at the output rate and channel count', () => {
    const r = processAudio(tone([new Float32Array(2000).fill(0.5)], 44100), 72, {
      normalizeLevel: null,
      trimThreshold: null,
      outputSampleRate: 22050,
      outputChannels: 2,
      inputGain: 2,
    });
    expect(r.audioBuffer.frameCount).toBe(1000);
    expect(r.audioBuffer.channels[0][500]).toBeCloseTo(1);
    expect(parseWavFile(r.wavData)).toMatchObject({
      sampleRate: 22050,
      channels: 2,
      bitsPerSample: 16,
    });
  });
});

describe('names and classes', () => {
  it('names an archive after the UTC time to the millisecond', () => {
    expect(archiveName(new Date(Date.UTC(2026, 0, 2, 3, 4, 5, 6)))).toBe(
      'AutoSampler_20260102_030405_006.zip',
    );
  });

  it.each([
    ['NotAllowedError', 'Microphone Access Blocked'],
    ['DevicesNotFoundError', 'No Audio Input Found'],
    ['TrackStartError', 'Microphone In Use'],
    ['OverconstrainedError', 'Audio Input Not Compatible'],
    ['SecurityError', 'Microphone Request Blocked'],
    ['AbortError', 'Microphone Request Cancelled'],
    ['', 'Audio Input Error'],
  ])('classifies %s as "%s"', (name, title) => {
    const c = classifyMediaError(Object.assign(new Error('x'), { name }), 'linux');
    expect(c.title).toBe(title);
    if (name === '') expect(c.name).toBe('UnknownError');
  });
});
