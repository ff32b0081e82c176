// Pads as the sampler shows them: four groups of twelve, keypad labels, sound kinds and the
// tempo a pad plays at.
import { padNumberOfAddress } from '../codec/pattern';
import { GROUP_IDS, type GroupId, type PadRecord, type SamplerProject } from '../codec/types';

export { padNumberOfAddress };

export const PADS_PER_GROUP = 12;

const PAD_LABELS = ['7', '8', '9', '4', '5', '6', '1', '2', '3', '.', '0', 'ENTER'] as const;
const LABEL_ORDER = ['.', '0', 'ENTER', '1', '2', '3', '4', '5', '6', '7', '8', '9'];

export function groupName(group: GroupId): string {
  return `Group ${group.toUpperCase()}`;
}

/** The keypad label of pad 1-12. */
export function padLabel(padNumber: number): string {
  return PAD_LABELS[padNumber - 1] ?? '';
}

/** Orders labels ".", "0", "ENTER", "1" to "9"; an unknown label sorts last. */
export function comparePadLabels(a: string, b: string): number {
  const rank = (label: string) => {
    const i = LABEL_ORDER.indexOf(label);
    return i < 0 ? LABEL_ORDER.length : i;
  };
  return rank(a) - rank(b);
}

/** Pad 1 is address 0, pad 12 address 88. */
export function padAddress(padNumber: number): number {
  return (padNumber - 1) * 8;
}

export function isSynthSound(soundId: number): boolean {
  return soundId >= 1000;
}

export const PLAY_MODE_NAMES = ['oneshot', 'key', 'legato'] as const;
export type PlayModeName = (typeof PLAY_MODE_NAMES)[number];

export function playModeName(playMode: number): PlayModeName | undefined {
  return PLAY_MODE_NAMES[playMode];
}

export type PadTempo = { mode: 'bpm'; bpm: number | null } | { mode: 'bars'; bars: number };

/** Time mode 1 plays at the pad's tempo, 2 over 2^exponent bars (a quarter bar to 4 bars). */
export function padTempo(
  pad: Pick<PadRecord, 'timeMode' | 'bpm' | 'barsExponent'>,
): PadTempo | null {
  if (pad.timeMode === 1) return { mode: 'bpm', bpm: pad.bpm };
  if (pad.timeMode === 2)
    return { mode: 'bars', bars: 2 ** Math.min(2, Math.max(-2, pad.barsExponent)) };
  return null;
}

const LIVE_KEYS = { a: 'groupA', b: 'groupB', c: 'groupC', d: 'groupD' } as const;

/** Groups with a live pad (a byte of 1 in the live state) that has a sound. */
export function liveGroups(project: SamplerProject): GroupId[] {
  const live = project.liveState;
  if (!live) return [];
  return GROUP_IDS.filter((group) => {
    const bytes = live[LIVE_KEYS[group]] ?? [];
    return project.groups[group].some((pad) => pad.soundId > 0 && bytes[pad.padNumber - 1] === 1);
  });
}
