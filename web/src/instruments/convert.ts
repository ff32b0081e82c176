// Converting an instrument file for another device: parse, change the kind, fit, write, and
// report what was lost. Everything is in memory and every failure is a result.
import { offlineResampler, isRiffWave } from '../audio';
import { entryNames, isZip, parseJson, readTextEntry } from './archive';
import { codecForFormat, sniffInstrumentFormat } from './codecs';
import { changeKind, fitToDevice, type ResampleEngine } from './fit';
import { FIT_PROFILES } from './fitProfiles';
import { op1DescriptionOf } from './op1Description';
import {
  fail,
  fidelityOf,
  isRecord,
  ok,
  type InstrumentFormat,
  type LossEntry,
  type LossReport,
  type Result,
  type TargetDevice,
} from './patch';
import { findRoute, targetFor } from './routes';
import { tngeMultisampleCodec } from './tngeMultisample';

export type Nature = 'sample' | 'synth' | 'fx' | 'unknown';

export interface Classification {
  format: InstrumentFormat | 'wav-sample' | 'unknown';
  nature: Nature;
  patchType?: string;
  engine?: string;
  deviceFamily?: 'op' | 'ep';
}

const OPXY_SYNTHS = new Set([
  'axis',
  'dissolve',
  'epiano',
  'hardsync',
  'organ',
  'prism',
  'simple',
  'wavetable',
]);
const OP1_SYNTHS = new Set([
  'cluster',
  'digital',
  'dsynth',
  'string',
  'dna',
  'fm',
  'drwave',
  'pulse',
  'voltage',
  'vocoder',
  'phase',
]);
const OP1_FX = new Set(['amp', 'dimension', 'dbox', 'iter']);
const UNKNOWN: Classification = { format: 'unknown', nature: 'unknown' };

function classifyArchive(bytes: Uint8Array): Classification {
  const names = entryNames(bytes);
  if (!names) return UNKNOWN;
  if (names.some((n) => n.endsWith('manifest.json')))
    return { format: 'wav-bundle', nature: 'sample' };
  const patch = readTextEntry(bytes, (n) => n.endsWith('patch.json'));
  const parsed = patch ? parseJson(patch.text) : undefined;
  if (parsed?.ok && isRecord(parsed.value) && parsed.value.platform === 'OP-XY') {
    const type = parsed.value.type;
    const patchType = typeof type === 'string' ? type : undefined;
    const base = { format: 'opxy-preset' as const, patchType, deviceFamily: 'op' as const };
    if (type === 'drum' || type === 'sampler' || type === 'multisampler')
      return { ...base, nature: 'sample' };
    if (patchType !== undefined && OPXY_SYNTHS.has(patchType))
      return { ...base, nature: 'synth', engine: patchType };
    return { ...base, nature: 'unknown' };
  }
  if (names.some((n) => n.toLowerCase().endsWith('.sfz')))
    return { format: 'sfz', nature: 'sample' };
  return UNKNOWN;
}

/** What an instrument file is, and whether it holds samples at all. */
export function classifyInstrumentFile(bytes: Uint8Array): Classification {
  if (isZip(bytes)) return classifyArchive(bytes);
  if (bytes.length >= 4 && String.fromCharCode(...bytes.subarray(0, 4)) === 'FORM') {
    const d = op1DescriptionOf(bytes);
    if (!d || typeof d.type !== 'string') return { format: 'wav-sample', nature: 'sample' };
    const op = { deviceFamily: 'op' as const };
    if (d.type === 'drum') return { format: 'op1-drum', nature: 'sample', ...op };
    if (d.type === 'sampler') return { format: 'op1-synth', nature: 'sample', ...op };
    if (OP1_SYNTHS.has(d.type))
      return { format: 'op1-synth', nature: 'synth', engine: d.type, ...op };
    if (OP1_FX.has(d.type)) return { format: 'op1-synth', nature: 'fx', ...op };
    return { format: 'op1-synth', nature: 'unknown', ...op };
  }
  if (isRiffWave(bytes)) {
    let multisample = false;
    try {
      multisample = tngeMultisampleCodec.sniff(bytes);
    } catch {
      // A damaged record is a plain sample.
    }
    return multisample
      ? { format: 'tnge-multisample', nature: 'sample', deviceFamily: 'ep' }
      : { format: 'wav-sample', nature: 'sample' };
  }
  return UNKNOWN;
}

export interface ConvertOptions {
  targetDevice: TargetDevice;
  engine: ResampleEngine;
  sourceFormat?: InstrumentFormat;
  asBundle?: boolean;
}

export interface Conversion {
  bytes: Uint8Array;
  format: InstrumentFormat;
  converterId: string;
  loss: LossReport;
}

const LOSSY_METADATA =
  'some device-specific parameters (pan, volume, fx, lfo, envelopes) are not represented on the target device';

export async function convertInstrument(
  bytes: Uint8Array,
  options: ConvertOptions,
): Promise<Result<Conversion>> {
  const device = options.targetDevice;
  const source = options.sourceFormat ?? sniffInstrumentFormat(bytes);
  if (!source) return fail('unrecognised source format');
  const route = findRoute(source, device);
  if (!route) return fail(`no conversion route from ${source} to ${device}`);
  const sourceCodec = codecForFormat(source);
  if (!sourceCodec) return fail('missing codec for route');
  const parsed = sourceCodec.parse(bytes);
  if (!parsed.ok) return parsed;
  const patch = parsed.value;
  const natural = targetFor(device, patch.kind);
  const to: InstrumentFormat = options.asBundle ? 'wav-bundle' : natural.to;
  const kind = options.asBundle ? patch.kind : natural.targetKind;
  const converterId =
    `${source}__${device}` +
    (options.asBundle ? '__bundle' : kind === patch.kind ? '' : `__${kind}`);
  const targetCodec = codecForFormat(to);
  if (!targetCodec) return fail('missing codec for route');
  const changed = changeKind(patch, kind);
  const fitted = await fitToDevice(changed, FIT_PROFILES[device], options.engine);
  const written = targetCodec.serialise(fitted.patch, device);
  if (!written.ok) return written;
  const entries: LossEntry[] = [...fitted.entries];
  if (route.lossy) entries.push({ kind: 'metadata_dropped', detail: LOSSY_METADATA });
  if (patch.kind === 'multisample' && kind === 'sampler' && patch.regions.length > 1)
    entries.push({
      kind: 'slot_dropped',
      detail: `flattened ${patch.regions.length} multisample zones to a single chromatic sample (target has no multisample)`,
      data: { zones: patch.regions.length },
    });
  if ((device === 'ep-133' || device === 'ep-1320') && patch.kind === 'multisample')
    entries.push({
      kind: 'metadata_dropped',
      detail: `${device} has no multisample: key zones become individual samples (assign on the device)`,
    });
  const loss: LossReport = { fidelity: fidelityOf(entries), entries };
  return ok({ bytes: written.value, format: to, converterId, loss });
}

export type ImportConversion =
  | { kind: 'passthrough' }
  | { kind: 'converted'; conversion: { bytes: Uint8Array; loss: LossReport } }
  | { kind: 'error'; message: string };

const PASS_THROUGH: ReadonlySet<string> = new Set(['op1-drum', 'tnge-multisample', 'wav-sample']);

/** A community download made ready for the EP-40; anything it need not or cannot convert passes. */
export async function convertOnImport(
  bytes: Uint8Array,
  engine: ResampleEngine = offlineResampler(),
): Promise<ImportConversion> {
  const format = sniffInstrumentFormat(bytes);
  if (!format || PASS_THROUGH.has(format)) return { kind: 'passthrough' };
  if (classifyInstrumentFile(bytes).nature !== 'sample') return { kind: 'passthrough' };
  if (!findRoute(format, 'ep-40')) return { kind: 'passthrough' };
  const result = await convertInstrument(bytes, { targetDevice: 'ep-40', engine });
  if (!result.ok)
    return {
      kind: 'error',
      message:
        result.errors.length > 0 ? result.errors.join(', ') : 'Could not convert this patch.',
    };
  return { kind: 'converted', conversion: { bytes: result.value.bytes, loss: result.value.loss } };
}
