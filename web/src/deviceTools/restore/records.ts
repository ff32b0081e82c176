// The device's sounds and the backup's samples as the planner compares them. A backup comes from
// outside, so its metadata is read defensively: only numbers and strings of the expected kinds
// count, and a sample the device cannot play is refused before anything is written.
import { crc32 } from '../../platform/hash';
import type { FileEntry } from '../../sampler/fileProtocol';
import { slotFromFileName, type SoundMetadata } from '../../sampler/metadata';
import { applyWritePolicy } from '../../sampler/writePolicy';
import type { ParsedSample } from '../backups/archive';
import type { BackupSample, DeviceSound, Encoding, Settings } from './plan';
import { sameAudio } from './plan';

const NOT_COMPARED = ['crc', 'type', 'duration', 'sound.loopstart', 'sound.loopend'];

function encodingOf(m: SoundMetadata | null): Encoding {
  const e: Encoding = {};
  if (typeof m?.channels === 'number') e.channels = m.channels;
  if (typeof m?.samplerate === 'number') e.samplerate = m.samplerate;
  if (typeof m?.format === 'string') e.format = m.format;
  return e;
}

/** The settings as they are compared: volatile keys dropped, the defaults the device assumes. */
export function normalisedSettings(m: SoundMetadata): Settings {
  const s: Settings = { ...m };
  for (const key of NOT_COMPARED) delete s[key];
  if (typeof s.name === 'string') s.name = Array.from(s.name).slice(0, 16).join('');
  s.channels ??= 1;
  s.samplerate ??= 44_100;
  s.format ??= 's16';
  return s;
}

/** One device file as a sound record, or null when its name gives no slot. */
export function deviceSoundRecord(
  entry: FileEntry,
  metadata: SoundMetadata | null,
): DeviceSound | null {
  if (entry.isDirectory) return null;
  const slot = slotFromFileName(entry.name, { loose: true });
  if (slot === null || slot < 1) return null;
  const fromFile = entry.name.replace(/^\d{1,3}\s*/, '').replace(/\.[^.]+$/, '');
  const name = (typeof metadata?.name === 'string' && metadata.name) || fromFile;
  return {
    slot,
    size: entry.size,
    ...(typeof metadata?.crc === 'number' ? { digest: metadata.crc } : {}),
    ...(name ? { name } : {}),
    ...(metadata ? { settings: normalisedSettings(metadata) } : {}),
    encoding: encodingOf(metadata),
  };
}

export interface RefusedSample {
  slot: number;
  name: string;
  reason: string;
}

export function backupSampleName(slot: number, sample: ParsedSample): string {
  const m = sample.metadata;
  if (typeof m?.name === 'string' && m.name) return m.name;
  const base = sample.filename.split('/').pop() ?? '';
  return base.replace(/^\d+\s*/, '').replace(/\.(pcm|wav)$/i, '') || `sample_${slot}`;
}

function formatRefusal(format: unknown): string | undefined {
  if (typeof format !== 'string' || format === 's16') return undefined;
  const bits = /\d+/.exec(format)?.[0];
  return bits
    ? `${bits}-bit sample, not supported by the EP`
    : `${format} sample, not supported by the EP`;
}

/**
 * The backup's samples for the target model. A sample the device cannot take is refused, unless an
 * identical sound is already on the device: then it stays, marked never to be written.
 */
export function backupSampleRecords(
  samples: ReadonlyMap<number, ParsedSample>,
  device: readonly DeviceSound[],
  target: { model: string; sameModel: boolean },
): { accepted: BackupSample[]; refused: RefusedSample[] } {
  const accepted: BackupSample[] = [];
  const refused: RefusedSample[] = [];
  for (const slot of [...samples.keys()].sort((a, b) => a - b)) {
    const sample = samples.get(slot)!;
    const m = sample.metadata;
    const digest = typeof m?.crc === 'number' ? m.crc : crc32(sample.data);
    const base = { slot, size: sample.data.length, digest };
    const policy = m
      ? applyWritePolicy(target.model, null, m, target.sameModel ? 'same-device' : 'cross-device', {
          skipZoneNoteCheck: true,
        })
      : null;
    const multiRefusal =
      target.sameModel && policy?.blockedReason
        ? policy.blockedReason.split(/(?<=\.)\s/)[0]
        : undefined;
    const reason = formatRefusal(m?.format) ?? multiRefusal;
    const record: BackupSample = {
      ...base,
      encoding: encodingOf(m),
      ...(policy && !policy.blockedReason ? { settings: normalisedSettings(policy.metadata) } : {}),
      noWrite: false,
    };
    if (reason) {
      if (device.some((d) => sameAudio(base, d))) {
        accepted.push({ ...record, noWrite: true });
        continue;
      }
      refused.push({ slot, name: backupSampleName(slot, sample), reason });
      continue;
    }
    accepted.push(record);
  }
  return { accepted, refused };
}
