// @vitest-environment node
// The write policy per model and intent, its pre-checks, the write guard and the summaries.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { WriteIntent } from './fileSystem';
import { setSessionLogSink } from './log';
import type { SoundMetadata } from './metadata';
import {
  changeListKind,
  settingsFromAnotherDeviceSummary,
  settingsSentSummary,
} from './settingsSummaries';
import { NO_SLOT_MESSAGE, callerFromStack, guardSampleWriteLastLine } from './writeGuard';
import {
  adjustmentLabel,
  applyWritePolicy,
  fitNewUpload,
  metadataInvariantsHold,
  multisampleBetaNotice,
  multisamplePrecheck,
  playmodePrecheck,
  settingsHeldAfterWrite,
  type SerialRule,
} from './writePolicy';

let lines: string[];
beforeEach(() => {
  lines = [];
  setSessionLogSink((level, message) => lines.push(`${level} ${message}`));
});
afterEach(() => setSessionLogSink(null));

const zones = (n: number, extra: Record<string, number> = {}) =>
  Array.from({ length: n }, (_, i) => ({
    'sample.start': i * 10,
    'sample.end': i * 10 + 10,
    'sample.lokey': i,
    'sample.hikey': i,
    'sound.rootnote': 60,
    'sound.loopstart': 2,
    'sound.loopend': 8,
    ...extra,
  }));
const multi = (n: number, extra: Record<string, number> = {}): SoundMetadata => ({
  'sample.mode': 'multi',
  regions: zones(n, extra),
});

const NO_MULTI_133 =
  "The K.O. II (EP-133) doesn't play multisamples. Save or export the samples as WAVs and load them with the EP Sample Tool, or use Send to Device in Chop Sample to send each slice to its own slot.";
const UNVERIFIED_1320 =
  "I haven't verified sending multisamples to the Medieval (EP-1320) on the device yet, so it's switched off for now. Save or export the samples as WAVs and load them with the EP Sample Tool, or use Send to Device in Chop Sample to send each slice to its own slot.";
const LOOP_133 =
  'The K.O. II (EP-133) does not support Loop mode. That is an EP-40 feature. Use One Shot or Key mode for this device, or export as a ZIP.';

describe('the write policy', () => {
  it.each<
    [
      string,
      string | null,
      number | undefined,
      SoundMetadata,
      WriteIntent,
      string | undefined,
      string[],
      SoundMetadata?,
    ]
  >([
    [
      'ROM slot',
      'EP-1320',
      5,
      {},
      'new-upload',
      'Slot 5 holds factory ROM content on the Medieval (EP-1320) and cannot be overwritten. Pick a slot of 221 or higher.',
      [],
    ],
    ['first user slot', 'EP-1320', 221, {}, 'new-upload', undefined, []],
    ['multisample new', 'EP-133', 901, multi(2), 'new-upload', NO_MULTI_133, []],
    ['multisample back home', 'EP-133', 901, multi(2), 'same-device', NO_MULTI_133, []],
    [
      'multisample from elsewhere',
      'EP-133',
      901,
      multi(2),
      'cross-device',
      undefined,
      ['multisample zones'],
      { 'sample.mode': 'single' },
    ],
    ['unverified multisample', 'EP-1320', 300, multi(2), 'new-upload', UNVERIFIED_1320, []],
    [
      'nine zones',
      'EP-40',
      901,
      multi(9),
      'new-upload',
      'The Riddim (EP-40) takes up to 8 zones in a multisample, and this one has 9. Unassign some zones first.',
      [],
    ],
    [
      'zone note out of range',
      'EP-40',
      901,
      multi(2, { 'sample.hikey': 128 }),
      'new-upload',
      "Zone 1's high key is 128, but MIDI notes run from 0 to 127. Set it in the Multisample Editor and send it again.",
      [],
    ],
    ['loop new', 'EP-133', 901, { 'sound.playmode': 'loop' }, 'new-upload', LOOP_133, []],
    [
      'loop from elsewhere',
      'EP-133',
      901,
      { 'sound.playmode': 'loop' },
      'cross-device',
      undefined,
      ['loop play mode'],
      {},
    ],
    [
      'legato multisample',
      'EP-1320',
      300,
      { 'sound.playmode': 'legato' },
      'same-device',
      undefined,
      ['legato play mode'],
      {},
    ],
    [
      'tempo on a model without it',
      'EP-133',
      901,
      { 'time.mode': 'bpm', 'sound.bpm': 90 },
      'cross-device',
      undefined,
      ['BPM sync'],
      {},
    ],
    [
      'tempo back home',
      'EP-133',
      901,
      { 'time.mode': 'bpm', 'sound.bpm': 90 },
      'same-device',
      undefined,
      [],
      { 'time.mode': 'bpm', 'sound.bpm': 90 },
    ],
    [
      'fast tempo',
      'EP-40',
      901,
      { 'time.mode': 'bpm', 'sound.bpm': 200 },
      'cross-device',
      undefined,
      ['BPM set to 180'],
      { 'time.mode': 'bpm', 'sound.bpm': 180 },
    ],
    [
      'broken tempo',
      'EP-40',
      901,
      { 'time.mode': 'bpm', 'sound.bpm': -1, 'sound.playmode': 'key' },
      'cross-device',
      undefined,
      ['BPM sync'],
      { 'sound.playmode': 'key', 'sound.bpm': 120, 'time.mode': 'off' },
    ],
    [
      'no tempo',
      'EP-40',
      901,
      { 'sound.playmode': 'key' },
      'new-upload',
      undefined,
      [],
      { 'sound.playmode': 'key', 'sound.bpm': 120, 'time.mode': 'off' },
    ],
    [
      'settings beyond range',
      'EP-133',
      901,
      { 'sound.pan': 40, 'sound.pitch': -20, 'sound.amplitude': 250 },
      'cross-device',
      undefined,
      ['pan set to R16', 'pitch set to -12 st', 'amplitude set to 200'],
      { 'sound.pan': 16, 'sound.pitch': -12, 'sound.amplitude': 200 },
    ],
    [
      'wide ranges',
      'EP-1320',
      300,
      { 'sound.pan': -40, 'sound.pitch': 20 },
      'cross-device',
      undefined,
      [],
      { 'sound.pan': -40, 'sound.pitch': 20 },
    ],
    [
      'unknown device',
      'Synth 3000',
      5,
      { 'sound.playmode': 'loop', 'time.mode': 'bpm' },
      'new-upload',
      undefined,
      [],
      { 'sound.playmode': 'loop', 'time.mode': 'bpm' },
    ],
  ])('%s', (_label, product, slot, metadata, intent, blocked, labels, expected) => {
    const result = applyWritePolicy(product, slot, metadata, intent);
    expect(result.blockedReason).toBe(blocked);
    expect(result.adjustments.map(adjustmentLabel)).toEqual(labels);
    if (expected) expect(result.metadata).toEqual(expected);
  });

  it('hands back the caller’s own object when nothing changed', () => {
    const metadata = { name: 'Kick', 'sound.pan': 3 };
    expect(applyWritePolicy('EP-133', 901, metadata, 'cross-device').metadata).toBe(metadata);
  });

  it('sets loop points aside on a model without them and takes unverified zones when allowed', () => {
    expect(
      applyWritePolicy('EP-1320', 300, multi(2), 'new-upload', { unverifiedEnabled: true })
        .blockedReason,
    ).toBeUndefined();
    expect(
      applyWritePolicy('EP-1320', 300, multi(9), 'cross-device', { unverifiedEnabled: true })
        .adjustments,
    ).toEqual([{ kind: 'regions-dropped', reason: 'too-many-zones' }]);
  });

  it('treats an unknown device conservatively when asked', () => {
    const result = applyWritePolicy(
      'Synth 3000',
      5,
      {
        'sound.playmode': 'loop',
        'time.mode': 'bpm',
        'sound.bpm': 99,
        'sound.pan': 90,
        ...multi(40),
      },
      'new-upload',
      { unknownDevice: 'conservative' },
    );
    expect(result.blockedReason).toBeUndefined();
    expect(result.adjustments.map(adjustmentLabel)).toEqual(['loop play mode', 'BPM sync']);
    expect(result.metadata['sound.pan']).toBe(90);
  });

  it('defers clamps and leaves the tempo value out when asked', () => {
    const result = applyWritePolicy(
      'EP-40',
      901,
      { 'sound.pan': 40, 'sound.bpm': 300, 'sound.playmode': 'key' },
      'cross-device',
      { deferSoundClamps: true },
    );
    expect(result.metadata).toMatchObject({ 'sound.pan': 40, 'sound.bpm': 300 });
    expect(
      applyWritePolicy('EP-40', 901, { 'sound.playmode': 'key' }, 'cross-device', {
        omitDefaultBpmValue: true,
      }).metadata,
    ).toEqual({ 'sound.playmode': 'key', 'time.mode': 'off' });
  });

  it('follows a serial rule that blocks or asks first', () => {
    const rule = (onFail: SerialRule['onFail']): SerialRule => ({
      check: (origin, target) => ({ ok: origin === target, origin }),
      message: (f) => `This came from ${String(f.origin)}.`,
      onFail,
    });
    const context = { originSerial: 'A', targetSerial: 'B' };
    expect(
      applyWritePolicy('EP-40', 901, {}, 'same-device', { serialRule: rule('block'), context })
        .blockedReason,
    ).toBe('This came from A.');
    expect(
      applyWritePolicy('EP-40', 901, {}, 'same-device', { serialRule: rule('confirm'), context })
        .confirm,
    ).toEqual({ message: 'This came from A.', failure: { ok: false, origin: 'A' } });
    expect(
      applyWritePolicy('EP-40', 901, {}, 'same-device', {
        serialRule: rule('confirm'),
        context: { ...context, confirmed: true },
      }).confirm,
    ).toBeUndefined();
  });

  it('applies what the device finally took to the settings kept here', () => {
    const held = settingsHeldAfterWrite(
      'EP-40',
      {
        slot: 901,
        intent: 'new-upload',
        zonesAfterRefusal: zones(1),
        droppedAfterRefusal: ['sound.pan'],
        rootNoteAfterRefusal: 127,
      },
      { 'sound.pan': 5, 'sound.rootnote': 300, ...multi(2) },
    );
    expect(held).toMatchObject({ regions: zones(1), 'sound.rootnote': 127 });
    expect(held['sound.pan']).toBeUndefined();
  });
});

describe('pre-checks for pages', () => {
  it('names the multisample and play-mode limits before anything is sent', () => {
    expect(multisamplePrecheck('EP-133', { zoneCount: 2 })).toBe(NO_MULTI_133);
    expect(multisamplePrecheck('EP-40', { zoneCount: 8 })).toBeUndefined();
    expect(multisamplePrecheck('Unknown', { zoneCount: 99 })).toBeUndefined();
    expect(playmodePrecheck('EP-133', 'loop', false)).toBe(LOOP_133);
    expect(playmodePrecheck('EP-133', 'key', true, { zoneCount: 2 })).toBe(NO_MULTI_133);
    expect(playmodePrecheck('EP-40', 'legato', false)).toBeUndefined();
  });

  it('shows the beta notice only where unverified uploads were turned on', () => {
    expect(multisampleBetaNotice('EP-1320', { unverifiedEnabled: true })).toEqual({
      title: 'Beta: Not Yet Verified on the EP-1320',
      message:
        "I haven't checked this on a real Medieval yet. Back up your device first and send to an empty slot.",
    });
    expect(multisampleBetaNotice('EP-1320', {})).toBeUndefined();
    expect(multisampleBetaNotice('EP-40', { unverifiedEnabled: true })).toBeUndefined();
  });

  it('fits only multisamples as new uploads', () => {
    const single = { 'sound.playmode': 'loop' };
    expect(fitNewUpload('EP-133', single).metadata).toBe(single);
    expect(fitNewUpload('EP-133', multi(2)).blockedReason).toBe(NO_MULTI_133);
  });

  it('warns about settings the device would ignore or refuse', () => {
    expect(metadataInvariantsHold({ 'sound.playmode': 'key', 'envelope.release': 15 })).toBe(true);
    expect(metadataInvariantsHold({ 'sound.playmode': 'key' })).toBe(false);
    expect(metadataInvariantsHold({ 'sound.playmode': 1, 'envelope.release': 15 })).toBe(false);
    expect(metadataInvariantsHold({ 'time.mode': 'bars' })).toBe(false);
  });
});

describe('the write guard', () => {
  it.each([
    ['EP-1320', undefined, 12, true],
    ['EP-1320', {}, 12, true],
    ['EP-1320', {}, 0, false],
    ['EP-133', undefined, 12, false],
  ] as const)(
    'on %s with options %j to file %d refuses: %s',
    (product, options, target, refused) => {
      const run = () =>
        guardSampleWriteLastLine(options, {}, target, {
          product,
          caller: 'sendPads (pads.ts:3:9)',
        });
      if (refused) expect(run).toThrow(NO_SLOT_MESSAGE);
      else expect(run).not.toThrow();
      const logged = options === undefined || target > 0;
      expect(lines).toEqual(
        logged
          ? [
              `error [Device] Sample write to file ${target} on ${product} didn't say which slot it writes (caller: sendPads (pads.ts:3:9))${refused ? '; refused' : ''}`,
            ]
          : [],
      );
    },
  );

  it('reports the policy’s changes only when the write is done', () => {
    const notice: unknown[] = [];
    const result = guardSampleWriteLastLine(
      { slot: 901, fittedBefore: ['sound normalised'] },
      { 'sound.pan': 30 },
      901,
      {
        product: 'EP-133',
        addToNotice: (r) => notice.push(r),
      },
    );
    expect(notice).toEqual([]);
    result.report!();
    expect(notice).toEqual([
      {
        name: 'slot 901',
        slot: 901,
        product: 'EP-133',
        changes: ['sound normalised', 'pan set to R16'],
      },
    ]);
    expect(lines).toEqual([
      'warn [Device] Clamped sound.pan 30 to 16 for EP-133 (901): the device would reject it after the PCM transfer',
    ]);
  });

  it('reads the caller from a stack, past the write path', () => {
    const stack = [
      'Error',
      '    at guardSampleWriteLastLine (http://x/src/sampler/writeGuard.ts:10:3)',
      '    at SoundTransfers.uploadRawFile (http://x/src/sampler/soundTransfers.ts:20:5)',
      '    at pushProject (http://x/src/projects/push.ts:40:7)',
    ].join('\n');
    expect(callerFromStack(stack)).toBe('pushProject (http://x/src/projects/push.ts:40:7)');
    expect(callerFromStack(undefined)).toBe('unknown');
  });
});

describe('summaries', () => {
  const r = (name: string, ...changes: string[]) => ({ name, changes, product: 'EP-133' });
  it.each([
    [[r('Kick', 'pan set to R16')], 'clamped'],
    [[r('Kick', 'loop play mode')], 'dropped'],
    [[r('Kick', 'pan set to R16'), r('Snare', 'BPM sync')], 'mixed'],
    [[r('Kick', "zone 2's loop set to fit the zone")], 'clamped'],
    [[r('Kick', "pan set to the device's default")], 'mixed'],
  ] as const)('%j is %s', (records, kind) => expect(changeListKind(records)).toBe(kind));

  it('words the two summaries', () => {
    const records = [
      r('A', 'pan set to R16'),
      r('B', 'pitch set to +2 st'),
      r('C', 'BPM set to 60'),
      r('D', 'amplitude set to 200'),
      r('E', 'pan set to C'),
    ];
    expect(settingsFromAnotherDeviceSummary(records)).toBe(
      "5 samples came from another device, so I brought settings within this one's limits: A (pan set to R16), B (pitch set to +2 st), C (BPM set to 60) and 2 more.",
    );
    expect(settingsSentSummary([r('Kick', 'loop play mode', 'BPM sync')])).toBe(
      "1 sample went to the K.O. II without settings it doesn't have: Kick (loop play mode, BPM sync).",
    );
    expect(settingsSentSummary([r('Kick')])).toBeUndefined();
  });
});
