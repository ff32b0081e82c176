// Changing a patch's kind and fitting it to a device: slots, rate, channels and duration, with a
// loss entry for everything given up.
import { capFrames, fitChannels, type AudioAsset } from '../audio';
import type { FitProfile } from './fitProfiles';
import { regionAudio, type LossEntry, type Patch, type PatchKind, type Region } from './patch';
import { plural } from '../platform/plural';

export interface ResampleEngine {
  resample(asset: AudioAsset, rate: number): Promise<AudioAsset>;
}

/** The patch made into another kind (unchanged when it already is one). */
export function changeKind(patch: Patch, kind: PatchKind): Patch {
  if (patch.kind === kind) return patch;
  const regions = patch.regions;
  if (kind === 'sampler') {
    const span = (r: Region) => (r.hiKey ?? 127) - (r.loKey ?? 0);
    const holding60 = regions.find((r) => (r.loKey ?? 0) <= 60 && 60 <= (r.hiKey ?? 127));
    const widest = regions.reduce<Region | undefined>(
      (best, r) => (!best || span(r) > span(best) ? r : best),
      undefined,
    );
    const chosen = holding60 ?? widest;
    return {
      ...patch,
      kind,
      regions: chosen
        ? [
            {
              ...chosen,
              slot: 0,
              rootNote: chosen.rootNote ?? 60,
              loKey: 0,
              hiKey: 127,
              playmode: 'key',
            },
          ]
        : [],
    };
  }
  if (kind === 'multisample')
    return {
      ...patch,
      kind,
      regions: regions.map((r, i) => {
        const root = r.rootNote ?? 60 + i;
        return {
          ...r,
          slot: i,
          rootNote: root,
          loKey: r.loKey ?? root,
          hiKey: r.hiKey ?? root,
          playmode: r.playmode === 'oneshot' || r.playmode === undefined ? 'key' : r.playmode,
        };
      }),
    };
  return {
    ...patch,
    kind,
    regions: regions.map((r, i) => {
      const rest = { ...r };
      delete rest.loKey;
      delete rest.hiKey;
      return { ...rest, slot: i, rootNote: 60 + i, playmode: 'oneshot' };
    }),
  };
}

function targetRate(patch: Patch, profile: FitProfile): number {
  if (profile.maxRate === undefined) return profile.rate;
  let highest = 0;
  for (const r of patch.regions)
    highest = Math.max(highest, regionAudio(patch, r)?.sampleRate ?? 0);
  return highest > 0 ? Math.min(highest, profile.maxRate) : profile.rate;
}

/** A loop kept in step with audio brought to another rate and then cut. */
function movedLoop(region: Region, ratio: number, frames: number): Region['loop'] {
  const loop = region.loop;
  if (!loop || ratio === 1) return loop;
  const at = (v: number) => Math.min(frames, Math.max(0, Math.round(v * ratio)));
  return { ...loop, start: at(loop.start), end: at(loop.end) };
}

/** The patch within the device's slots, rate, channels and duration, with what was lost. */
export async function fitToDevice(
  patch: Patch,
  profile: FitProfile,
  engine: ResampleEngine,
): Promise<{ patch: Patch; entries: LossEntry[] }> {
  const entries: LossEntry[] = [];
  let regions = patch.regions;
  const max = profile.maxSlots;
  if (regions.length > max) {
    const droppedSlots = regions.slice(max).map((r) => r.slot);
    entries.push({
      kind: 'slot_dropped',
      detail: `target holds ${max} slots; kept the first ${max} of ${regions.length}, dropped slots ${droppedSlots.join(', ')}`,
      data: { kept: max, total: regions.length, droppedSlots },
    });
    regions = regions.slice(0, max);
    if (regions.some((r) => r.slot < 0 || r.slot >= max))
      regions = regions.map((r, i) => ({ ...r, slot: i }));
  }
  const rate = targetRate(patch, profile);
  const oldRates: number[] = [];
  let channelChange: 1 | 2 | undefined;
  let truncated = false;
  let unresolved = 0;
  const fitted: Region[] = [];
  for (const region of regions) {
    const source = regionAudio(patch, region);
    if (!source || source.frameCount === 0) {
      unresolved++;
      continue;
    }
    let audio = source;
    if (audio.sampleRate !== rate) {
      if (!oldRates.includes(audio.sampleRate)) oldRates.push(audio.sampleRate);
      audio = await engine.resample(audio, rate);
    }
    const channels = fitChannels(audio, profile.channels);
    if (channels.changed) channelChange = profile.channels === 1 ? 1 : 2;
    audio = channels.asset;
    if (!profile.totalCap) {
      const capped = capFrames(audio, Math.floor(profile.maxSeconds * rate));
      truncated ||= capped.capped;
      audio = capped.asset;
    }
    const ratio = rate / source.sampleRate;
    fitted.push({
      ...region,
      source: { kind: 'detached', asset: audio },
      loop: movedLoop(region, ratio, audio.frameCount),
    });
  }
  let kept = fitted;
  if (profile.totalCap) {
    const cap = Math.floor(profile.maxSeconds * rate);
    kept = [];
    let total = 0;
    for (const region of fitted) {
      if (total >= cap) {
        truncated = true;
        continue;
      }
      const audio = (region.source as { asset: AudioAsset }).asset;
      const capped = capFrames(audio, cap - total);
      truncated ||= capped.capped;
      total += capped.asset.frameCount;
      kept.push({ ...region, source: { kind: 'detached', asset: capped.asset } });
    }
  }
  if (unresolved > 0)
    entries.push({
      kind: 'metadata_dropped',
      detail: `${plural(unresolved, 'region')} had no resolvable audio and were dropped`,
      data: { regionsDropped: unresolved },
    });
  if (oldRates.length > 0)
    entries.push({
      kind: 'sample_rate_changed',
      detail: `resampled ${oldRates.join('/')}Hz -> ${rate}Hz`,
      data: { from: oldRates, to: rate },
    });
  if (channelChange !== undefined)
    entries.push({
      kind: 'channels_changed',
      detail: channelChange === 1 ? 'folded stereo to mono' : 'duplicated mono to stereo',
      data: { to: channelChange },
    });
  if (truncated)
    entries.push({
      kind: 'duration_truncated',
      detail: `audio capped to ${profile.maxSeconds}s for the target`,
      data: { maxDurationSec: profile.maxSeconds },
    });
  if (profile.guardMs !== undefined)
    entries.push({
      kind: 'guard_silence_inserted',
      detail: `~${profile.guardMs}ms guard added between zones`,
      data: { ms: profile.guardMs },
    });
  const out: Patch = { ...patch, regions: kept };
  delete out.sharedBuffers;
  return { patch: out, entries };
}
