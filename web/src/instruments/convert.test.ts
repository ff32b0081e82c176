// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { readWav, writeWav, type AudioAsset } from '../audio';
import { codecForFormat } from './codecs';
import { classifyInstrumentFile, convertInstrument, convertOnImport } from './convert';
import type { ResampleEngine } from './fit';
import { op1UnitsPerFrame } from './op1Description';
import { conversionRoutes, findRoute } from './routes';
import { regionAudio, type Patch } from './patch';
import { op1Kit, ramp, zipOf } from './testPatches';

/** Stretches by nearest frame, so rates and lengths can be checked without a real resampler. */
const engine: ResampleEngine & { calls: number[] } = {
  calls: [],
  async resample(asset: AudioAsset, rate: number) {
    this.calls.push(rate);
    const frames = Math.round((asset.frameCount * rate) / asset.sampleRate);
    const step = asset.sampleRate / rate;
    return {
      sampleRate: rate,
      frameCount: frames,
      channels: asset.channels.map((c) =>
        Float32Array.from(
          { length: frames },
          (_, i) => c[Math.min(c.length - 1, Math.floor(i * step))],
        ),
      ),
    };
  },
};

const kinds = (loss: { entries: { kind: string }[] }) => loss.entries.map((e) => e.kind);

function opxy(type: string, regions: object[], samples: Record<string, AudioAsset>) {
  const files: Record<string, Uint8Array | string> = {
    'patch.json': JSON.stringify({ platform: 'OP-XY', type, regions }),
  };
  for (const [name, asset] of Object.entries(samples))
    files[name] = writeWav(asset, { bitDepth: 24 });
  return zipOf(files);
}

async function converted(bytes: Uint8Array, targetDevice: Parameters<typeof findRoute>[1]) {
  const result = await convertInstrument(bytes, { targetDevice: targetDevice as 'op-1', engine });
  if (!result.ok) throw new Error(result.errors.join(', '));
  return result.value;
}

function parsedAs(format: 'op1-drum' | 'op1-synth' | 'tnge-multisample', bytes: Uint8Array): Patch {
  const result = codecForFormat(format)!.parse(bytes);
  if (!result.ok) throw new Error(result.errors.join(', '));
  return result.value;
}

describe('converting an instrument', () => {
  it.each([
    [
      'stereo at 44,100 Hz',
      44_100,
      2,
      ['channels_changed', 'duration_truncated', 'metadata_dropped'],
    ],
    [
      'mono at 48,000 Hz',
      48_000,
      1,
      ['sample_rate_changed', 'duration_truncated', 'metadata_dropped'],
    ],
  ])('caps a 30 s OP-XY sampler (%s) to 12 s for the OP-1', async (_, rate, channels, expected) => {
    const bytes = opxy('sampler', [{ sample: 'a.wav', lokey: 0, hikey: 127 }], {
      'a.wav': ramp(30 * rate, rate, channels),
    });
    const out = await converted(bytes, 'op-1');
    expect(out).toMatchObject({ format: 'op1-synth', converterId: 'opxy-preset__op-1' });
    expect(out.loss.fidelity).toBe('approximate');
    expect(kinds(out.loss)).toEqual(expected);
    expect(out.loss.entries.find((e) => e.kind === 'duration_truncated')?.detail).toBe(
      'audio capped to 12s for the target',
    );
    const patch = parsedAs('op1-synth', out.bytes);
    expect(regionAudio(patch, patch.regions[0])!.frameCount).toBe(12 * 44_100);
  });

  it.each([
    [44_100, 44_100],
    [96_000, 46_875],
  ])('keeps 8 of 12 SFZ zones for the EP-40, a %i Hz source at %i Hz', async (rate, expected) => {
    const lines = ['<group> loop_mode=no_loop'];
    const files: Record<string, Uint8Array | string> = {};
    for (let i = 0; i < 12; i++) {
      lines.push(`<region> sample=z${i}.wav key=${48 + i}`);
      files[`z${i}.wav`] = writeWav(ramp(rate / 100, rate));
    }
    files['inst.sfz'] = lines.join('\n');
    const out = await converted(zipOf(files), 'ep-40');
    expect(out.format).toBe('tnge-multisample');
    expect(kinds(out.loss)).toEqual(
      rate === 44_100
        ? ['slot_dropped', 'guard_silence_inserted', 'metadata_dropped']
        : ['slot_dropped', 'sample_rate_changed', 'guard_silence_inserted', 'metadata_dropped'],
    );
    expect(out.loss.entries[0]).toMatchObject({
      detail: 'target holds 8 slots; kept the first 8 of 12, dropped slots 8, 9, 10, 11',
      data: { kept: 8, total: 12, droppedSlots: [8, 9, 10, 11] },
    });
    expect(readWav(out.bytes).asset.sampleRate).toBe(expected);
    expect(parsedAs('tnge-multisample', out.bytes).regions.map((r) => r.rootNote)).toEqual([
      48, 49, 50, 51, 52, 53, 54, 55,
    ]);
  });

  it.each(['op-1', 'op-z'] as const)(
    'keeps an OP-1 drum kit at full fidelity for the %s',
    async (device) => {
      const units = op1UnitsPerFrame(1);
      const kit = op1Kit(
        {
          type: 'drum',
          start: [0, Math.floor(500 * units)],
          end: [Math.floor(500 * units), Math.floor(900 * units)],
        },
        ramp(1000),
      );
      const out = await converted(kit, device);
      expect(out.loss).toEqual({ fidelity: 'full', entries: [] });
      expect(parsedAs('op1-drum', out.bytes).regions.map((r) => r.slot)).toEqual([0, 1]);
    },
  );

  it('resamples a 48,000 Hz drum before writing an OP-1 kit', async () => {
    const bytes = opxy('drum', [{ sample: 'k.wav', lokey: 55 }], { 'k.wav': ramp(4800, 48_000) });
    const out = await converted(bytes, 'op-1');
    expect(kinds(out.loss)).toEqual(['sample_rate_changed', 'metadata_dropped']);
    expect(out.loss.entries[0].detail).toBe('resampled 48000Hz -> 44100Hz');
    const kit = parsedAs('op1-drum', out.bytes);
    expect(kit.regions[0].slot).toBe(2);
    expect(regionAudio(kit, kit.regions[0])!.frameCount).toBe(4410);
  });

  it('flattens three zones to the one holding note 60 for the OP-1', async () => {
    const zones = [
      { sample: 'a.wav', lokey: 0, hikey: 50, 'pitch.keycenter': 40 },
      { sample: 'b.wav', lokey: 51, hikey: 70, 'pitch.keycenter': 62 },
      { sample: 'c.wav', lokey: 71, hikey: 127, 'pitch.keycenter': 80 },
    ];
    const bytes = opxy('multisampler', zones, {
      'a.wav': ramp(10),
      'b.wav': ramp(20),
      'c.wav': ramp(30),
    });
    const out = await converted(bytes, 'op-1');
    const patch = parsedAs('op1-synth', out.bytes);
    expect(patch.regions).toHaveLength(1);
    expect(patch.regions[0].rootNote).toBe(62);
    expect(regionAudio(patch, patch.regions[0])!.frameCount).toBe(20);
    expect(out.loss.entries).toContainEqual({
      kind: 'slot_dropped',
      detail:
        'flattened 3 multisample zones to a single chromatic sample (target has no multisample)',
      data: { zones: 3 },
    });
  });

  it.each([
    [new Uint8Array([1, 2, 3]), 'unrecognised source format'],
    [
      zipOf({ 'manifest.json': '{"format":"vt-wav-bundle","samples":[]}' }),
      'no conversion route from wav-bundle to op-1',
    ],
  ])('refuses what it cannot convert', async (bytes, error) => {
    expect(await convertInstrument(bytes, { targetDevice: 'op-1', engine })).toEqual({
      ok: false,
      errors: [error],
    });
  });
});

describe('the route table', () => {
  it('leaves out a route to the own format and grades what survives', () => {
    expect(findRoute('opxy-preset', 'op-xy')).toBeUndefined();
    expect(findRoute('tnge-multisample', 'ep-40')).toBeUndefined();
    expect(findRoute('op1-drum', 'op-z')).toMatchObject({
      quality: 'full',
      lossy: false,
      to: 'op1-drum',
    });
    expect(findRoute('sfz', 'op-1-field')).toMatchObject({
      quality: 'approximate',
      to: 'op1-synth',
      targetKind: 'sampler',
    });
    expect(findRoute('op1-synth', 'op-xy')).toMatchObject({
      quality: 'good',
      converterId: 'op1-synth__op-xy',
    });
    expect(conversionRoutes).toHaveLength(5 * 7 - 2);
  });
});

describe('importing from the community service', () => {
  const tnge = codecForFormat('tnge-multisample')!.serialise(
    {
      kind: 'multisample',
      sourceFormat: 'test',
      regions: [
        { slot: 0, source: { kind: 'detached', asset: ramp(100) } },
        { slot: 1, source: { kind: 'detached', asset: ramp(100) } },
      ],
    },
    'ep-40',
  );

  it('passes an EP-40 multisample and a synth preset through, and converts a drum preset', async () => {
    if (!tnge.ok) throw new Error('fixture');
    expect(await convertOnImport(tnge.value, engine)).toEqual({ kind: 'passthrough' });
    expect(await convertOnImport(opxy('wavetable', [], {}), engine)).toEqual({
      kind: 'passthrough',
    });
    const drum = await convertOnImport(
      opxy('drum', [{ sample: 'k.wav', lokey: 53 }], { 'k.wav': ramp(100) }),
      engine,
    );
    expect(drum.kind).toBe('converted');
    if (drum.kind !== 'converted') return;
    expect(classifyInstrumentFile(drum.conversion.bytes)).toEqual({
      format: 'tnge-multisample',
      nature: 'sample',
      deviceFamily: 'ep',
    });
    expect(drum.conversion.loss.fidelity).toBe('approximate');
  });

  it('turns a failed conversion into an error value', async () => {
    const broken = opxy('drum', [{ sample: 'missing.wav' }], {});
    expect(await convertOnImport(broken, engine)).toEqual({
      kind: 'error',
      message: 'OP-XY preset has no usable regions',
    });
  });
});
