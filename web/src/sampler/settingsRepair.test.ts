// @vitest-environment node
// The settings step after the audio against a simulated sampler whose refusals are scripted:
// the exact sends of each repair, the search for an unnamed refusal, and what the user is told.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { plugSimulatedSampler, type SimModel } from '../../test-support/sampler';
import { MetadataRefusedError } from './errors';
import type { SampleWriteOptions } from './fileSystem';
import { setSessionLogSink } from './log';
import type { SoundMetadata } from './metadata';
import { RefusalStats, STATS_LIMIT, reportedKey } from './refusalStats';
import {
  refusalError,
  reportRefusalFix,
  safeChangeFor,
  sendSettingsAfterAudio,
} from './settingsRepair';
import { connectSimulatedSampler } from '../../test-support/device/samplerConnection';

let lines: string[];

beforeEach(() => {
  vi.useFakeTimers();
  lines = [];
  setSessionLogSink((level, message) => lines.push(`${level} ${message}`));
});

afterEach(() => {
  setSessionLogSink(null);
  vi.useRealTimers();
});

const SLOT = 960;

/** A connected sampler whose sound settings writes go through `refuse` first. */
async function device(model: SimModel, refuse: (m: SoundMetadata) => string | null) {
  const setup = plugSimulatedSampler({ model });
  const connection = await connectSimulatedSampler(setup);
  setup.sampler.setSound(SLOT, new Uint8Array(2000));
  const node = setup.sampler.soundNode(SLOT)!;
  const sent: string[][] = [];
  setup.sampler.metadataRefusal = (m) => {
    sent.push(Object.keys(m).sort());
    return refuse(m);
  };
  const stats = new RefusalStats();
  const run = (metadata: SoundMetadata, frames?: number) =>
    sendSettingsAfterAudio(connection.fileSystem, node, metadata, frames, { model, stats });
  return { sampler: setup.sampler, sent, stats, run, node };
}

const sorted = (...keys: string[]) => keys.sort();

describe('a refusal that names its setting', () => {
  it('sends again without the named setting', async () => {
    const d = await device('EP-133', (m) => ('sound.pan' in m ? 'range error (sound.pan)' : null));
    const outcome = await d.run({ name: 'Kick', 'sound.pan': 3, 'sound.pitch': 2 });
    expect(d.sent).toEqual([
      sorted('name', 'sound.pan', 'sound.pitch'),
      sorted('name', 'sound.pitch'),
    ]);
    expect(outcome.refused).toBeUndefined();
    expect(outcome).toMatchObject({
      changes: ["pan set to the device's default"],
      dropped: ['sound.pan'],
      tried: true,
    });
    expect(d.sampler.sound(SLOT)!.metadata).toMatchObject({ name: 'Kick', 'sound.pitch': 2 });
    expect(d.stats.drain()).toEqual({
      outcome: 'fixed',
      fixedKeys: ['sound.pan'],
      deviceError: 'range error',
      deviceModel: 'EP-133',
    });
    expect(
      lines.some((l) =>
        /^warn \[Device\] METADATA_SET failed: .* for fileId=\d+: sending again with pan set to the device's default$/.test(
          l,
        ),
      ),
    ).toBe(true);
  });

  it('stops when the device names a setting it was already fixed for', async () => {
    const d = await device('EP-133', () => 'range error (sound.pan)');
    const outcome = await d.run({ name: 'Kick', 'sound.pan': 3 });
    expect(d.sent).toEqual([sorted('name', 'sound.pan'), ['name']]);
    expect(outcome.refused).toBeInstanceOf(MetadataRefusedError);
    expect(outcome).toMatchObject({
      zones: undefined,
      tried: true,
      changes: ["pan set to the device's default"],
    });
    expect(
      lines.some((l) =>
        l.endsWith(
          `for fileId=${d.node}: sound.pan was already fixed once, so it isn't fixed again`,
        ),
      ),
    ).toBe(true);
    expect(d.stats.drain()).toMatchObject({
      outcome: 'refused',
      fixedKeys: ['sound.pan'],
      refusedKey: 'sound.pan',
    });
  });

  it('takes the release away with the play mode', async () => {
    const d = await device('EP-40', (m) =>
      'sound.playmode' in m ? 'unknown playmode (sound.playmode)' : null,
    );
    const outcome = await d.run({
      name: 'Pad',
      'sound.playmode': 'legato',
      'envelope.release': 40,
    });
    expect(d.sent[1]).toEqual(['name']);
    expect(outcome.changes).toEqual([
      "play mode set to the device's default",
      "release set to the device's default",
    ]);
  });

  it('gives up after eight fixes', async () => {
    const zones = Array.from({ length: 9 }, (_, i) => ({
      'sample.start': i * 100,
      'sample.end': i * 100 + 100,
      'sound.rootnote': 200,
    }));
    const d = await device('EP-40', (m) => {
      const bad = (m.regions as { 'sound.rootnote': number }[] | undefined)?.findIndex(
        (z) => z['sound.rootnote'] > 127,
      );
      return bad !== undefined && bad >= 0 ? `range error (regions[${bad}].sound.rootnote)` : null;
    });
    const outcome = await d.run({ name: 'Big', 'sample.mode': 'multi', regions: zones });
    // The first send, eight fixes, then the zones on their own.
    expect(d.sent).toHaveLength(10);
    expect(outcome.changes).toHaveLength(8);
    expect(outcome.changes[0]).toBe("zone 1's root note set to 127");
    expect(outcome.zones).toBe('lost');
    expect(
      lines.some((l) =>
        l.endsWith(`for fileId=${d.node}: 8 settings fixed already, so no more are tried`),
      ),
    ).toBe(true);
  });
});

describe('a refusal that names no setting', () => {
  it('finds the refused group within eight sends, zones first for "invalid length"', async () => {
    const d = await device('EP-40', (m) => ('sound.pitch' in m ? 'invalid length' : null));
    const zones = [
      {
        'sample.start': 0,
        'sample.end': 500,
        'sample.lokey': 0,
        'sample.hikey': 127,
        'sound.rootnote': 60,
      },
    ];
    const outcome = await d.run({
      name: 'Keys',
      channels: 1,
      samplerate: 46_875,
      format: 's16',
      'sample.mode': 'multi',
      regions: zones,
      'sound.playmode': 'key',
      'envelope.release': 15,
      'envelope.attack': 0,
      'sound.pan': 2,
      'sound.pitch': 1,
      'sound.amplitude': 90,
    });
    const groups = {
      play: ['sound.playmode', 'envelope.release'],
      attack: ['envelope.attack'],
      pan: ['sound.pan'],
      pitch: ['sound.pitch'],
      amp: ['sound.amplitude'],
      tempo: ['sound.bpm', 'time.mode'],
    };
    const core = ['channels', 'format', 'name', 'sample.mode', 'samplerate'];
    expect(d.sent).toEqual([
      sorted(...core, 'regions', ...Object.values(groups).flat()),
      sorted('regions', 'sample.mode'),
      sorted(...core),
      sorted(...Object.values(groups).flat()),
      sorted(...groups.play, ...groups.attack, ...groups.pan),
      sorted(...groups.pitch, ...groups.amp, ...groups.tempo),
      sorted(...groups.pitch, ...groups.amp),
      sorted(...groups.pitch),
      sorted(...groups.amp),
    ]);
    expect(outcome.refused).toBeUndefined();
    expect(outcome).toMatchObject({
      zones: 'kept',
      tried: true,
      changes: [
        "pitch set to the device's default",
        "BPM or BPM sync (the device didn't say which) set to the device's default",
      ],
      dropped: ['sound.pitch', 'sound.bpm', 'time.mode'],
    });
    expect(lines).toContain(
      `info [Device] Settings for fileId=${d.node} taken in parts, without sound.pitch, sound.bpm, time.mode`,
    );
    expect(d.sampler.sound(SLOT)!.metadata).toMatchObject({
      'sample.mode': 'multi',
      'sound.amplitude': 90,
    });
  });

  it('stops with a refusal of another kind, keeps trying the zones, and says what the device said', async () => {
    const d = await device('EP-40', () => 'mystery failure');
    const zones = [{ 'sample.start': 0, 'sample.end': 500 }];
    const outcome = await d.run({ name: 'Keys', 'sample.mode': 'multi', regions: zones });
    expect(d.sent).toEqual([
      sorted('name', 'regions', 'sample.mode', 'sound.bpm', 'time.mode'),
      sorted('regions', 'sample.mode'),
    ]);
    expect(outcome.zones).toBe('lost');
    const error = refusalError(outcome.refused, SLOT, d.node, outcome.zones, outcome) as Error;
    expect(error.message).toBe(
      'Slot 960 has the audio but not your zones or settings, because the device turned down one of the values. The device said "mystery failure". It plays as one sample across every key. Your multisample here is unchanged. Check for a firmware update in Device Info and send it again, or delete it from the slot.',
    );
    expect(error.cause).toBe(outcome.refused);
    expect(lines).toContain(
      `error [Device] Multisample settings refused after the audio for file ${d.node} (zones lost): mystery failure`,
    );
  });
});

describe('safe changes', () => {
  const zone = (z: Record<string, number>) => ({
    regions: [{ 'sample.start': 100, 'sample.end': 200, ...z }],
  });
  it.each([
    [
      'sound.bpm',
      { 'sound.bpm': 300, 'time.mode': 'bpm' },
      ["BPM set to the device's default", "BPM sync set to the device's default"],
    ],
    ['sound.rootnote', { 'sound.rootnote': 130.4 }, ['root note set to 127']],
    ['sound.rootnote', { 'sound.rootnote': 60 }, undefined],
    ['sound.pan', {}, undefined],
    [
      'regions[0].sound.loopend',
      zone({ 'sound.loopstart': -1, 'sound.loopend': 150 }),
      ["zone 1's loop set to the device's default"],
    ],
    [
      'region.0.sound.loopstart',
      zone({ 'sound.loopstart': 50, 'sound.loopend': 400 }),
      ["zone 1's loop set to fit the zone"],
    ],
    [
      'regions[0].sample.hikey',
      zone({ 'sample.lokey': -3, 'sample.hikey': 140 }),
      ["zone 1's low key set to 0", "zone 1's high key set to 127"],
    ],
    ['regions[0].sample.lokey', zone({ 'sample.lokey': 130, 'sample.hikey': 140 }), undefined],
    [
      'regions[0].sample.end',
      {
        regions: [
          { 'sample.start': -5, 'sample.end': 900, 'sound.loopstart': 10, 'sound.loopend': 950 },
        ],
      },
      ["zone 1's start set to 0", "zone 1's end set to 800", "zone 1's loop set to fit the zone"],
    ],
    ['regions[3].sample.end', zone({}), undefined],
    ['crc', { crc: 1 }, undefined],
  ])('%s in %j', (setting, metadata, changes) => {
    expect(safeChangeFor(metadata, setting, 800)?.changes).toEqual(changes);
  });
});

describe('what the user is told', () => {
  const refusal = (device: string) => new MetadataRefusedError('x', device);
  it.each([
    [
      refusal('range error (sound.pan)'),
      960,
      'kept' as const,
      {
        tried: true,
        changes: ["zone 1's loop set to fit the zone", "pan set to the device's default"],
      },
      'Slot 960 has your multisample with its zones but not your other settings, because the device turned down the pan value. The device said "range error (sound.pan)". It plays its zones with the device\'s default play mode, envelope and tempo. The zones went with these changes: zone 1\'s loop set to fit the zone. Your multisample here is unchanged. Change pan and send it again, or set them on the device.',
    ],
    [
      refusal('range error (regions[1].sample.end)'),
      undefined,
      'lost' as const,
      { tried: false, changes: [] },
      "The device kept the audio but not your zones or settings, because it turned down zone 2's end. It plays as one sample across every key. Your multisample here is unchanged. Change zone 2's end and send it again, or delete it from the slot.",
    ],
    [
      refusal('range error (sound.bpm)'),
      960,
      undefined,
      { tried: false, changes: [] },
      "Slot 960 has the audio but not your settings, because the device turned down the sample's BPM, which isn't a setting you can change here. The device said \"range error (sound.bpm)\". It's playing with the device's default settings. Your sample here is unchanged. Disconnect the device, connect it again and send it again, or delete it from the slot.",
    ],
    [
      refusal('range error (regions[0].weird)'),
      12,
      undefined,
      { tried: false, changes: [] },
      "Slot 12 has the audio but not your settings, because the device turned down one of zone 1's values. It's playing with the device's default settings. Your sample here is unchanged. Check zone 1 and send it again, or delete it from the slot.",
    ],
  ])('%#', (error, slot, zones, repair, text) => {
    expect((refusalError(error, slot, 960, zones, repair) as Error).message).toBe(text);
  });

  it('passes on a failure that is not a refusal as it is', () => {
    const timeout = new Error('Request timed out');
    expect(refusalError(timeout, 1, 1, undefined, { tried: false, changes: [] })).toBe(timeout);
  });

  it('tells the caller what the device holds after a repair', () => {
    const options: SampleWriteOptions = { slot: 4 };
    const notice: unknown[] = [];
    reportRefusalFix(
      options,
      {
        metadata: { 'sound.rootnote': 127, regions: [{ 'sample.start': 0, 'sample.end': 9 }] },
        changes: ['root note set to 127'],
        dropped: ['sound.pan'],
        tried: true,
      },
      'EP-40',
      (r) => notice.push(r),
    );
    expect(options).toEqual({
      slot: 4,
      zonesAfterRefusal: [{ 'sample.start': 0, 'sample.end': 9 }],
      droppedAfterRefusal: ['sound.pan'],
      rootNoteAfterRefusal: 127,
    });
    expect(notice).toEqual([
      { name: 'slot 4', slot: 4, product: 'EP-40', changes: ['root note set to 127'] },
    ]);
  });
});

describe('refusal statistics', () => {
  it('keeps at most 64 records and merges them into one when drained', () => {
    const stats = new RefusalStats();
    stats.record({
      outcome: 'fixed',
      fixedKeys: ['regions.2.sound.loopend'],
      deviceModel: 'EP-40',
    });
    stats.record({
      outcome: 'refused',
      fixedKeys: ['sound.pan'],
      refusedKey: 'mystery',
      deviceError: 'other',
    });
    for (let i = 0; i < STATS_LIMIT + 10; i++) stats.record({ outcome: 'ok', fixedKeys: [] });
    expect(stats.size).toBe(STATS_LIMIT);
    expect(stats.drain()).toEqual({
      outcome: 'refused',
      fixedKeys: ['regions[2].sound.loopend', 'sound.pan'],
      refusedKey: 'other',
      deviceError: 'other',
      deviceModel: 'EP-40',
    });
    expect(stats.drain()).toBeUndefined();
  });

  it.each([
    ['sound.pan', 'sound.pan'],
    ['unnamed', 'unnamed'],
    ['region.3.sample.lokey', 'regions[3].sample.lokey'],
    ['regions[1].color', 'other'],
    ['crc', 'other'],
  ])('reports %s as %s', (key, reported) => expect(reportedKey(key)).toBe(reported));
});
