// @vitest-environment node
// The zone memory: what it keeps, what it refuses to answer, its limits and its factory table.
import { describe, expect, it } from 'vitest';
import { memoryStorageAccess } from '../../test-support/memoryStorage';
import { crc32 } from '../platform/hash';
import { FACTORY_MULTISAMPLES } from './factoryMultisamples';
import { markPartial } from './metadata';
import {
  MAX_ZONE_RECORDS,
  ZoneMemory,
  audioKey,
  audioMatchesMetadata,
  factoryMatch,
} from './zoneMemory';
import { asSingleSample, firmwarePhrase, sendBackOverMultisampleText } from './zoneTexts';

const pcm = (bytes: number, seed = 1) =>
  Uint8Array.from({ length: bytes }, (_, i) => (i * 31 + seed * 17 + (i >> 5)) & 0xff);
const zone = (start: number, end: number) => ({
  'sample.start': start,
  'sample.end': end,
  'sample.lokey': 0,
  'sample.hikey': 127,
  'sound.rootnote': 60,
  'sound.loopstart': -1,
  'sound.loopend': -1,
});
const multi = (...zones: ReturnType<typeof zone>[]) => ({ 'sample.mode': 'multi', regions: zones });

function memory(initial: Record<string, unknown> = {}) {
  let now = 1_000;
  const access = memoryStorageAccess(initial);
  const zones = new ZoneMemory({ access, now: () => now++ });
  return { zones, access };
}

describe('remembering zones', () => {
  it('answers the zones sent with an audio, and nothing for unknown audio', async () => {
    const { zones, access } = memory();
    const audio = pcm(2000);
    await zones.remember(audio, multi(zone(0, 500), zone(500, 1000)));
    expect(await zones.lookup(crc32(audio), 2000)).toEqual({
      regions: [zone(0, 500), zone(500, 1000)],
      source: 'sent',
    });
    expect(await zones.lookup(crc32(pcm(2000, 2)), 2000)).toBeUndefined();
    await zones.flush();
    expect(Object.keys(access.data).sort()).toEqual([
      '__schemaVersion',
      'entries',
      'marksLost',
      'uncertain',
    ]);
  });

  it.each([
    ['zones past the audio', multi(zone(0, 1001))],
    [
      'a low key above the high key',
      multi({ ...zone(0, 500), 'sample.lokey': 90, 'sample.hikey': 10 }),
    ],
  ])('marks the audio uncertain for %s', async (_label, metadata) => {
    const { zones } = memory();
    const audio = pcm(2000);
    await zones.remember(audio, multi(zone(0, 500)));
    await zones.remember(audio, metadata);
    expect(await zones.lookup(crc32(audio), 2000)).toBeUndefined();
  });

  it('distrusts one audio remembered with two different zone lists, even when sent again', async () => {
    const { zones } = memory();
    const audio = pcm(2000);
    await zones.remember(audio, multi(zone(0, 500)));
    await zones.remember(audio, multi(zone(0, 600)));
    await zones.remember(audio, multi(zone(0, 500)));
    expect(await zones.zonesForPcm(audio)).toBeUndefined();
  });

  it('ignores metadata without usable zones', async () => {
    const { zones, access } = memory();
    await zones.remember(pcm(100), { 'sample.mode': 'multi', regions: [{ 'sample.start': 'x' }] });
    await zones.remember(pcm(100), multi());
    await zones.flush();
    expect(access.data.entries).toBeUndefined();
  });

  it('drops the oldest record past 250, and its key becomes uncertain', async () => {
    const { zones } = memory();
    const audios = Array.from({ length: MAX_ZONE_RECORDS + 1 }, (_, i) => pcm(64, i + 1));
    for (const audio of audios) await zones.remember(audio, multi(zone(0, 10)));
    expect(await zones.zonesForPcm(audios[0])).toBeUndefined();
    expect(await zones.zonesForPcm(audios[1])).toEqual([zone(0, 10)]);
    expect(await zones.zonesForPcm(audios[MAX_ZONE_RECORDS])).toEqual([zone(0, 10)]);
  });

  it('keeps nothing new once records may have been lost, and answers nothing for new audio', async () => {
    const { zones } = memory({ entries: {} });
    const audio = pcm(2000);
    await zones.remember(audio, multi(zone(0, 500)));
    expect(await zones.lookup(crc32(audio), 2000)).toBeUndefined();
  });

  it('never answers a damaged record', async () => {
    const audio = pcm(2000);
    const key = audioKey(crc32(audio), 2000);
    const { zones } = memory({
      entries: {
        [key]: { crc: crc32(audio), size: 2000, regions: [zone(0, 500)], writtenAt: 1, extra: 1 },
      },
      uncertain: [],
      marksLost: false,
    });
    expect(await zones.isDamaged(crc32(audio), 2000)).toBe(true);
    expect(await zones.lookup(crc32(audio), 2000)).toBeUndefined();
  });
});

describe('reading zones back', () => {
  const clavinet = FACTORY_MULTISAMPLES[0];

  it('knows the factory multisamples by their audio', async () => {
    const { zones } = memory();
    const found = await zones.lookup(clavinet.crc, clavinet.size);
    expect(found).toMatchObject({ source: 'factory', factory: { slot: 500, name: 'clavinet' } });
    expect(found?.regions).toHaveLength(8);
    expect(await zones.knowsCrc(clavinet.crc)).toBe(true);
    expect(await zones.knowsCrc(12)).toBe(false);
  });

  it('fills in the zones of a multisample read back, only from complete metadata', async () => {
    const { zones } = memory();
    const read = { crc: clavinet.crc, channels: 1, 'sample.mode': 'multi' };
    expect(await zones.zoneState(read, clavinet.size)).toMatchObject({
      mapped: true,
      zonesMissing: false,
    });
    expect(await zones.zoneState(read, clavinet.size, { factory: false })).toMatchObject({
      mapped: false,
      zonesMissing: true,
    });
    expect(
      await zones.zoneState(markPartial({ ...read, 'sample.mode': 'single' }), clavinet.size),
    ).toMatchObject({ zonesUnknown: true });
    expect(await zones.zoneState(null, 10)).toMatchObject({
      zonesUnknown: true,
      zonesMissing: false,
    });
    // Stereo audio of the same bytes has half the frames: the zones no longer fit.
    expect(await zones.zonesForMetadata({ ...read, channels: 2 }, clavinet.size)).toBeUndefined();
  });

  it('gives remembered zones back to metadata that says multi but has none', async () => {
    const { zones } = memory();
    const audio = pcm(2000);
    await zones.remember(audio, multi(zone(0, 500)));
    expect(await zones.restoreZones({ 'sample.mode': 'multi' }, audio)).toEqual({
      metadata: { 'sample.mode': 'multi', regions: [zone(0, 500)] },
      restored: true,
    });
    expect((await zones.restoreZones({ 'sample.mode': 'single' }, audio)).restored).toBe(false);
  });

  it('matches audio to its metadata and factory sounds by slot and name', () => {
    const audio = pcm(10);
    expect(audioMatchesMetadata({ crc: crc32(audio) }, 10, audio)).toBe(true);
    expect(audioMatchesMetadata({ crc: crc32(audio) }, 11, audio)).toBe(false);
    expect(factoryMatch(501, '  Hammond ')?.match).toBe('slot-and-name');
    expect(factoryMatch(501, 'kick')?.match).toBe('slot');
    expect(factoryMatch(903, 'muted   guitar')).toMatchObject({
      match: 'name',
      sound: { slot: 503 },
    });
    expect(factoryMatch(903, 'kick')).toBeUndefined();
  });
});

describe('texts about zones', () => {
  it('speaks of the firmware in the middle of a sentence', () => {
    expect(sendBackOverMultisampleText(firmwarePhrase(null), 7)).toContain(
      "Slot 7 holds a multisample, but the device's firmware doesn't send",
    );
    expect(firmwarePhrase('EP-40', '1.2.0')).toBe("Teenage Engineering's EP-40 firmware (1.2.0)");
    expect(
      asSingleSample({ 'sample.mode': 'multi', samplemode: 'multi', regions: [], name: 'x' }),
    ).toEqual({
      'sample.mode': 'single',
      name: 'x',
    });
  });
});
