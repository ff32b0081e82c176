// Which channel groups of an input can be recorded, and the rules that compare input lists.
import type { InputRow, ProfileTrack } from './captureClient';

export type Track = ProfileTrack;

/** The recordable tracks of an input with `channelCount` usable channels. */
export function tracksFor(input: InputRow, channelCount: number): Track[] {
  const profileTracks = input.profile?.tracks ?? [];
  if (profileTracks.length > 0)
    return profileTracks.filter(
      (t) => t.channels.length > 0 && t.channels.every((c) => c < channelCount),
    );
  const out: Track[] = [];
  for (let c = 0; c < channelCount; c += 2) {
    if (c + 1 < channelCount) out.push({ label: `Inputs ${c + 1}/${c + 2}`, channels: [c, c + 1] });
    else out.push({ label: `Input ${c + 1}`, channels: [c] });
  }
  return out;
}

/** The user's selection restricted to valid indices (ascending), or every track when none is left. */
export function selectedTrackIndices(
  tracks: readonly Track[],
  wanted: readonly number[],
): number[] {
  const valid = [...new Set(wanted)]
    .filter((i) => Number.isInteger(i) && i >= 0 && i < tracks.length)
    .sort((a, b) => a - b);
  return valid.length > 0 ? valid : tracks.map((_, i) => i);
}

/** The channels of the selected tracks in track order, each once. */
export function channelMapOf(tracks: readonly Track[], selected: readonly number[]): number[] {
  const out: number[] = [];
  for (const i of selected)
    for (const c of tracks[i]?.channels ?? []) if (!out.includes(c)) out.push(c);
  return out;
}

/** Two listings with equal fingerprints are the same list. */
export function listFingerprint(inputs: readonly InputRow[]): string {
  let out = '';
  for (const i of inputs) {
    const fields = [
      i.id,
      i.key ?? '',
      i.name,
      String(i.maxInputChannels),
      i.isDefault ? '1' : '0',
      i.busy ? '1' : '0',
      i.sampleRates.join(','),
      JSON.stringify(i.profile),
    ];
    for (const f of fields) out += `${f}\0`;
  }
  return out;
}

/** The channel count an open failure reports ("… doesn't exist on a 2-channel input"), or null. */
export function reportedChannelCount(message: string): number | null {
  const m = /doesn't exist on an? (\d+)-channel input/.exec(message);
  return m ? Number(m[1]) : null;
}

/** Whether a name matches one of the preferred patterns, tried in order. */
export function matchesPattern(name: string, pattern: string | RegExp): boolean {
  if (typeof pattern === 'string') return name.toLowerCase().includes(pattern.toLowerCase());
  pattern.lastIndex = 0;
  return pattern.test(name);
}
