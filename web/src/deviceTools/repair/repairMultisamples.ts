// Puts zones back on EP-40 multisamples that came back from a restore as single samples. A slot is
// changed only when its audio exactly matches a multisample this app sent or a factory one, and
// only if it is still the sound the scan saw: anything that moved in between is left as it is.
import { errorMessage } from '../../platform/errors';
import { log } from '../../platform/log';
import {
  isConnectionError,
  isDeviceNeedsPowerCycleError,
  isMetadataRefusedError,
  isTimeoutError,
} from '../../sampler/errors';
import type { FileEntry } from '../../sampler/fileProtocol';
import type { SampleWriteOptions } from '../../sampler/fileSystem';
import type { SoundMetadata } from '../../sampler/metadata';
import { applyWritePolicy } from '../../sampler/writePolicy';
import {
  factoryMatch,
  usableZones,
  sameZones,
  type Zone,
  type ZoneLookup,
} from '../../sampler/zoneMemory';

export interface RepairDevice {
  listFiles(node: number): Promise<FileEntry[]>;
  getFileMetadata(node: number): Promise<SoundMetadata | null>;
  setFileMetadata(
    node: number,
    metadata: SoundMetadata,
    options?: SampleWriteOptions,
  ): Promise<unknown>;
}

export interface RepairZoneMap {
  zonesForMetadata(metadata: SoundMetadata, bytes: number): Promise<ZoneLookup>;
  isDamaged(crc: number, size: number): Promise<boolean>;
}

export interface RepairCandidate {
  slot: number;
  nodeId: number;
  name: string;
  size: number;
  crc: number;
  regions: Zone[];
  source: 'sent' | 'factory';
  factoryName?: string;
}

export interface LookAlike {
  slot: number;
  name: string;
  match: 'slot-and-name' | 'slot' | 'name';
  factoryName: string;
}

export interface RepairScan {
  candidates: RepairCandidate[];
  lookAlikes: LookAlike[];
  damaged: { slot: number; name: string }[];
}

export interface RepairOutcome {
  slot: number;
  name: string;
  status: 'repaired' | 'failed' | 'unchanged';
  message: string;
}

const TEMPO_KEYS = ['time.mode', 'sound.bpm', 'sound.bars'] as const;

const isSingleWithoutZones = (m: SoundMetadata) =>
  m['sample.mode'] !== 'multi' && m.samplemode !== 'multi' && !usableZones(m.regions);

const nameOf = (m: SoundMetadata, entry: FileEntry) =>
  (typeof m.name === 'string' && m.name) ||
  entry.name.replace(/^\d+\s*/, '').replace(/\.pcm$/i, '');

export async function scanForRepairs(
  device: RepairDevice,
  zones: RepairZoneMap,
  onProgress: (message: string) => void = () => {},
): Promise<RepairScan> {
  onProgress('Reading the slots…');
  const root = await device.listFiles(0);
  const sounds = root.find((e) => e.isDirectory && e.name.toLowerCase() === 'sounds');
  if (!sounds) throw new Error('I couldn’t find the device’s sounds folder.');
  const files = (await device.listFiles(sounds.nodeId)).filter(
    (e) => !e.isDirectory && /^\d{3}\.pcm$/i.test(e.name) && e.size > 0,
  );
  const scan: RepairScan = { candidates: [], lookAlikes: [], damaged: [] };
  for (const [i, entry] of files.entries()) {
    onProgress(`Checking slot ${i + 1} of ${files.length}…`);
    const slot = Number(entry.name.slice(0, 3));
    let m: SoundMetadata | null;
    try {
      m = await device.getFileMetadata(entry.nodeId);
    } catch {
      continue;
    }
    if (!m || !isSingleWithoutZones(m) || typeof m.crc !== 'number') continue;
    const name = nameOf(m, entry);
    const found = await zones.zonesForMetadata(m, entry.size);
    if (found) {
      if (found.regions.length >= 2)
        scan.candidates.push({
          slot,
          nodeId: entry.nodeId,
          name,
          size: entry.size,
          crc: m.crc,
          regions: found.regions,
          source: found.source,
          ...(found.source === 'factory' ? { factoryName: found.factory.name } : {}),
        });
      continue;
    }
    if (await zones.isDamaged(m.crc, entry.size)) {
      scan.damaged.push({ slot, name });
      continue;
    }
    const like = factoryMatch(slot, name);
    if (like) scan.lookAlikes.push({ slot, name, match: like.match, factoryName: like.sound.name });
  }
  return scan;
}

function failureText(e: unknown): string {
  if (isMetadataRefusedError(e))
    return 'The EP-40 turned the zones down. The sample plays as it did before.';
  if (isTimeoutError(e))
    return 'The EP-40 didn’t answer in time. Check Again to see what the slot plays now.';
  if (isDeviceNeedsPowerCycleError(e))
    return 'The EP-40 needs a restart. Turn it off and on again, then Check Again.';
  if (isConnectionError(e))
    return 'I lost contact with the EP-40. Check Again once it is connected.';
  return 'The EP-40 didn’t confirm the zones. Check Again to see the slot and try once more.';
}

/** The tempo settings as the EP-40 takes them, or null when they cannot be kept as they are. */
function keptTempo(m: SoundMetadata, slot: number): SoundMetadata | null {
  const tempo: SoundMetadata = {};
  for (const k of TEMPO_KEYS) if (m[k] !== undefined) tempo[k] = m[k];
  if (Object.keys(tempo).length === 0) return tempo;
  const fitted = applyWritePolicy('EP-40', slot, { ...tempo }, 'cross-device').metadata;
  for (const k of TEMPO_KEYS)
    if (JSON.stringify(fitted[k]) !== JSON.stringify(tempo[k])) return null;
  return tempo;
}

export async function repairSlots(
  device: RepairDevice,
  zones: RepairZoneMap,
  chosen: readonly RepairCandidate[],
  options: {
    onProgress?: (message: string) => void;
    /** Puts the zones in the sample cache when its entry is still this sound. */
    updateCache?: (c: RepairCandidate) => Promise<void>;
  } = {},
): Promise<RepairOutcome[]> {
  const outcomes: RepairOutcome[] = [];
  let lost = false;
  for (const [i, c] of chosen.entries()) {
    const done = (status: RepairOutcome['status'], message: string) => {
      outcomes.push({ slot: c.slot, name: c.name, status, message });
      if (status !== 'repaired') log('warn', `[Repair] slot ${c.slot}: ${message}`);
    };
    if (lost) {
      done('unchanged', 'Not tried, as the EP-40 stopped answering.');
      continue;
    }
    options.onProgress?.(`Repairing ${i + 1} of ${chosen.length}…`);
    try {
      const now = await device.getFileMetadata(c.nodeId);
      if (!now || !isSingleWithoutZones(now) || now.crc !== c.crc) {
        done('unchanged', 'It changed on the device since the scan, so I left it as it is.');
        continue;
      }
      const found = await zones.zonesForMetadata(now, c.size);
      if (!found || !sameZones(found.regions, c.regions)) {
        done('unchanged', 'Its zones no longer match, so I left it as it is.');
        continue;
      }
      const tempo = keptTempo(now, c.slot);
      if (!tempo) {
        done('unchanged', 'I couldn’t keep its tempo sync, so I left it as it is.');
        continue;
      }
      await device.setFileMetadata(
        c.nodeId,
        {
          'sample.mode': 'multi',
          ...(now['sound.playmode'] !== undefined
            ? { 'sound.playmode': now['sound.playmode'] }
            : {}),
          ...tempo,
          regions: c.regions,
        },
        { slot: c.slot, intent: 'same-device' },
      );
      const back = await device.getFileMetadata(c.nodeId);
      if (back?.['sample.mode'] === 'multi' && back.crc === c.crc) {
        const z = c.regions.length;
        done('repaired', `${z} ${z === 1 ? 'zone' : 'zones'} back.`);
        await options
          .updateCache?.(c)
          .catch((e) =>
            log('warn', `[Repair] slot ${c.slot}: cache not updated: ${errorMessage(e)}`),
          );
      } else done('failed', 'The device didn’t keep the zones. The sample plays as it did before.');
    } catch (e) {
      lost = isConnectionError(e) && !isTimeoutError(e) && !isDeviceNeedsPowerCycleError(e);
      done('failed', failureText(e));
    }
  }
  return outcomes;
}
