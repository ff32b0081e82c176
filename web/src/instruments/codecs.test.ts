// @vitest-environment node
import fc from 'fast-check';
import { describe, expect, it } from 'vitest';
import { readWav, writeWav } from '../audio';
import { listZip, readZip } from '../platform/zip';
import { CODECS, codecForFormat, sniffInstrumentFormat } from './codecs';
import { readOp1DrumKitForEditor } from './editorOp1Kit';
import { op1UnitsPerFrame } from './op1Description';
import {
  regionAudio,
  type InstrumentFormat,
  type Patch,
  type Region,
  type TargetDevice,
} from './patch';
import { sfzNote } from './sfz';
import { detached, op1Kit, patchOf, ramp, zipOf } from './testPatches';

const codec = (format: InstrumentFormat) => codecForFormat(format)!;

function parsed(format: InstrumentFormat, bytes: Uint8Array): Patch {
  const result = codec(format).parse(bytes);
  if (!result.ok) throw new Error(result.errors.join(', '));
  return result.value;
}

function serialised(format: InstrumentFormat, patch: Patch, device: TargetDevice = 'ep-40') {
  const result = codec(format).serialise(patch, device);
  if (!result.ok) throw new Error(result.errors.join(', '));
  return result.value;
}

describe('the OP-1 drum kit', () => {
  it('reads 24 slices of which 3 are empty as 21 regions keeping their slots', () => {
    const units = op1UnitsPerFrame(1);
    const empty = new Set([3, 10, 17]);
    const start = Array.from({ length: 24 }, (_, i) => Math.floor(i * 1000 * units));
    const end = start.map((s, i) => (empty.has(i) ? s : Math.floor((i * 1000 + 900) * units)));
    const patch = parsed('op1-drum', op1Kit({ type: 'drum', name: 'Kit', start, end }));
    expect(patch.regions.map((r) => r.slot)).toEqual(
      Array.from({ length: 24 }, (_, i) => i).filter((i) => !empty.has(i)),
    );
    expect(patch.regions[1]).toMatchObject({
      rootNote: 61,
      source: { kind: 'shared', startFrame: 1000, endFrame: 1900 },
    });
    expect(patch).toMatchObject({ kind: 'drum', sourceDevice: 'op-1', name: 'Kit' });
  });

  it.each([
    [1, 4057.98],
    [2, 2434.79],
  ])('counts units per frame for %i channel(s)', (channels, units) => {
    expect(op1UnitsPerFrame(channels)).toBeCloseTo(units, 2);
  });

  it('refuses to write audio that is not at 44,100 Hz', () => {
    const result = codec('op1-drum').serialise(
      patchOf('drum', [{ slot: 2, source: detached(ramp(100, 48_000)) }]),
      'op-1',
    );
    expect(result).toEqual({
      ok: false,
      errors: [
        'OP drum serialise expects 44100Hz audio (region slot 2 is 48000Hz); resample in the fit policy first',
      ],
    });
  });

  it('moves a taken slot to the next free one', () => {
    const regions: Region[] = [5, 5, 30].map((slot) => ({ slot, source: detached(ramp(50)) }));
    const patch = parsed('op1-drum', serialised('op1-drum', patchOf('drum', regions), 'op-1'));
    expect(patch.regions.map((r) => r.slot)).toEqual([0, 5, 6]);
  });
});

describe('the OP-XY preset', () => {
  const drumPreset = (lokey: number) =>
    zipOf({
      'patch.json': JSON.stringify({
        platform: 'OP-XY',
        type: 'drum',
        regions: [{ sample: 'x/a.wav', lokey }],
      }),
      'a.wav': writeWav(ramp(100)),
    });

  it.each([
    [60, 7],
    [40, 0],
  ])('puts a drum region at key %i in slot %i', (key, slot) => {
    expect(parsed('opxy-preset', drumPreset(key)).regions[0]).toMatchObject({
      slot,
      rootNote: key,
    });
  });

  it('refuses a synth-engine preset by its type', () => {
    const bytes = zipOf({ 'patch.json': JSON.stringify({ platform: 'OP-XY', type: 'wavetable' }) });
    expect(codec('opxy-preset').parse(bytes)).toEqual({
      ok: false,
      errors: [
        "OP-XY 'wavetable' is a synth-engine preset, not sample-based; only drum/sampler/multisampler convert",
      ],
    });
  });
});

describe('the SFZ text', () => {
  it.each([
    ['c#4', 61],
    ['Db4', 61],
    ['c4', 60],
    ['fs2', 42],
    ['64', 64],
    ['h4', undefined],
  ])('reads the note %s as %s', (text, note) => {
    expect(sfzNote(text)).toBe(note);
  });

  it('overlays global, group and region opcodes and finds samples inside the archive only', () => {
    const sfz = [
      '/* a block */ <global> loop_mode=one_shot // line',
      '<group> lokey=40 hikey=50 ; trailing',
      '<region> sample=Samples\\low tone.wav pitch_keycenter=45',
      '<region> sample=../../etc/passwd key=c4',
      '<region> sample=high.wav key=c5 loop_mode=loop_continuous loop_start=10 loop_end=90',
    ].join('\n');
    const patch = parsed(
      'sfz',
      zipOf({
        'inst.sfz': sfz,
        'Samples/low tone.wav': writeWav(ramp(100)),
        'high.wav': writeWav(ramp(100)),
      }),
    );
    expect(patch.kind).toBe('multisample');
    expect(
      patch.regions.map(({ slot, rootNote, loKey, hiKey, playmode }) => [
        slot,
        rootNote,
        loKey,
        hiKey,
        playmode,
      ]),
    ).toEqual([
      [0, 45, 40, 50, 'oneshot'],
      [2, 72, 40, 50, 'loop'],
    ]);
    expect(patch.regions[1].loop).toEqual({ start: 10, end: 90, enabled: true });
  });
});

describe('the EP-40 multisample', () => {
  it('cuts the 938 guard frames of a later zone and moves its loop with them', () => {
    const rate = 46_875;
    const patch = patchOf('multisample', [
      { slot: 0, source: detached(ramp(500, rate)), rootNote: 48 },
      {
        slot: 1,
        source: detached(ramp(400, rate, 1, 7)),
        rootNote: 60,
        loop: { start: 100, end: 300, enabled: true },
      },
    ]);
    const bytes = serialised('tnge-multisample', patch);
    expect(readWav(bytes).asset.frameCount).toBe(500 + 938 + 400);
    const back = parsed('tnge-multisample', bytes);
    const second = back.regions[1];
    expect(regionAudio(back, second)!.frameCount).toBe(400);
    expect(second.loop).toEqual({ start: 100, end: 300, enabled: true });
    expect(regionAudio(back, second)!.channels[0][0]).toBeCloseTo(8 / 400, 3);
  });

  it('refuses zones at two rates', () => {
    const patch = patchOf('multisample', [
      { slot: 0, source: detached(ramp(10, 44_100)) },
      { slot: 1, source: detached(ramp(10, 48_000)) },
    ]);
    expect(codec('tnge-multisample').serialise(patch, 'ep-40')).toEqual({
      ok: false,
      errors: [
        'TNGE serialise needs one sample rate (region slot 1 is 48000Hz, expected 44100Hz); resample in the fit policy first',
      ],
    });
  });
});

describe('the WAV bundle', () => {
  it('names the samples of an unnamed patch 00_kit.wav onwards', () => {
    const regions = [0, 1, 2, 3].map((slot) => ({ slot, source: detached(ramp(20)) }));
    const names = listZip(serialised('wav-bundle', patchOf('drum', regions))).map((e) => e.name);
    expect(names).toEqual([
      '00_kit.wav',
      '01_kit.wav',
      '02_kit.wav',
      '03_kit.wav',
      'manifest.json',
    ]);
  });
});

describe('every codec', () => {
  const zones = (): Region[] => [
    {
      slot: 0,
      source: detached(ramp(300)),
      rootNote: 48,
      loKey: 0,
      hiKey: 54,
      playmode: 'key',
      loop: { start: 10, end: 200, enabled: true },
    },
    { slot: 1, source: detached(ramp(300, 44_100, 1, 5)), rootNote: 60, loKey: 55, hiKey: 127 },
  ];
  const cases: [InstrumentFormat, Patch['kind'], (keyof Region)[]][] = [
    ['op1-drum', 'drum', ['slot', 'rootNote']],
    ['op1-synth', 'sampler', ['slot', 'rootNote', 'loKey', 'hiKey']],
    ['opxy-preset', 'multisample', ['slot', 'rootNote', 'loKey', 'hiKey', 'loop']],
    ['sfz', 'multisample', ['slot', 'rootNote', 'loKey', 'hiKey', 'loop']],
    ['tnge-multisample', 'multisample', ['slot', 'rootNote', 'loKey', 'hiKey', 'loop']],
    ['wav-bundle', 'multisample', ['slot', 'rootNote', 'loKey', 'hiKey', 'loop']],
  ];

  it.each(cases)('%s keeps what it stores through a round trip', (format, kind, kept) => {
    const source = patchOf(kind, kind === 'sampler' ? zones().slice(0, 1) : zones(), 'Round');
    if (kind === 'sampler') Object.assign(source.regions[0], { loKey: 0, hiKey: 127 });
    if (format === 'sfz') source.regions.forEach((r) => (r.playmode = 'loop'));
    // A kit's roots are 60 + slot by definition.
    if (kind === 'drum') source.regions.forEach((r) => (r.rootNote = 60 + r.slot));
    const bytes = serialised(format, source, 'op-1');
    expect(sniffInstrumentFormat(bytes)).toBe(format);
    const back = parsed(format, bytes);
    const enabledLoop = (r: Region) => (r.loop?.enabled ? r.loop : undefined);
    const pick = (r: Region) =>
      Object.fromEntries(kept.map((k) => [k, k === 'loop' ? enabledLoop(r) : r[k]]));
    expect(back.regions.map(pick)).toEqual(source.regions.map(pick));
    expect(regionAudio(back, back.regions[0])!.frameCount).toBe(300);
  });

  const seeds = (): Uint8Array[] => {
    const patch = patchOf('multisample', zones(), 'Seed');
    return CODECS.map((c) =>
      serialised(c.format, c.format === 'op1-drum' ? { ...patch, kind: 'drum' } : patch, 'op-1'),
    );
  };

  it('never throws from a sniff or a parser on cut, grown or scribbled-over input', () => {
    const files = seeds();
    fc.assert(
      fc.property(
        fc.integer({ min: 0, max: files.length - 1 }),
        fc.nat(),
        fc.uint8Array({ maxLength: 64 }),
        fc.integer({ min: 0, max: 2 }),
        (which, at, junk, how) => {
          const file = files[which];
          const cut = at % (file.length + 1);
          const input =
            how === 0
              ? file.slice(0, cut)
              : how === 1
                ? Uint8Array.from([...file, ...junk])
                : Uint8Array.from(
                    file.map((b, i) => (i >= cut && i < cut + junk.length ? junk[i - cut] : b)),
                  );
          for (const c of CODECS) {
            expect(() => c.sniff(input)).not.toThrow();
            const result = c.parse(input);
            expect(typeof result.ok).toBe('boolean');
          }
        },
      ),
      { numRuns: 150, seed: 44 },
    );
  });

  it('refuses an archive declaring more than the caps before inflating anything', () => {
    const many = Object.fromEntries(
      Array.from({ length: 1025 }, (_, i) => [`s${i}.wav`, new Uint8Array(1)]),
    );
    const tooMany = zipOf({ 'patch.json': '{}', ...many });
    expect(codec('opxy-preset').parse(tooMany)).toEqual({
      ok: false,
      errors: ['OP-XY unzip failed: The ZIP archive has 1026 entries, more than the 1024 allowed.'],
    });
    // A bomb: a stored entry whose central record claims 2 GiB.
    const bomb = zipOf({ 'manifest.json': '{}', 'a.wav': new Uint8Array(4) });
    const view = new DataView(bomb.buffer);
    for (let at = 0; at + 4 <= bomb.length; at++)
      if (view.getUint32(at, true) === 0x02014b50) view.setUint32(at + 24, 0x80000000, true);
    expect(() =>
      readZip(bomb, { maxEntries: 10, maxEntryBytes: 1e12, maxTotalBytes: 1e12 }),
    ).toThrow();
    const result = codec('wav-bundle').parse(bomb);
    expect(result.ok).toBe(false);
    if (!result.ok)
      expect(result.errors[0]).toMatch(/^bundle unzip failed: The entry .* allowed\.$/);
  });
});

describe("the editor's OP-1 kit reader", () => {
  it('fails when every slot is empty and there are no markers', async () => {
    const kit = op1Kit({ type: 'drum', drum_version: 1, start: [5, 9], end: [5, 2] });
    await expect(readOp1DrumKitForEditor(kit, 'kit.aif')).rejects.toThrow(
      'Failed to parse OP-1 drum preset: No sample metadata found in OP-1 drum preset file',
    );
  });

  it('opens each distinct slice as an entry at 60 + slot', async () => {
    const units = op1UnitsPerFrame(1);
    const frames = (n: number) => Math.floor(n * units);
    const kit = op1Kit({
      type: 'drum',
      drum_version: 1,
      start: [0, 0, frames(1000)],
      end: [frames(1000), frames(1000), frames(3000)],
    });
    const opened = await readOp1DrumKitForEditor(kit, 'Beats.aif');
    expect(opened.name).toBe('Beats');
    expect(opened.slices.map((s) => [s.slot, s.name, s.record.midiNote])).toEqual([
      [0, 'Beats.aif sample 1', 60],
      [2, 'Beats.aif sample 3', 62],
    ]);
    expect(opened.slices[1].audio.length).toBeGreaterThan(0);
  });
});
