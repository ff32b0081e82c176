// The viewer's words and small rules: the missing-sounds banner, the song row and its skipped
// lines, zoom keys, the master effect line, pad details and the settings the page keeps.
import type { PadRecord, SamplerProject } from '../codec/types';
import { ZOOM_STEPS, zoomIn, zoomOut } from '../model/time';
import {
  effectName,
  KNOB_LABELS,
  type EffectName,
  type MasterEffect,
} from '../playback/masterEffect';
import { cantRetryText, type CantRetryReason } from '../transfer/missingNotices';

// ---- missing sounds -------------------------------------------------------------------------

export interface MissingBanner {
  title: 'Sounds Missing';
  lines: string[];
  /** "Retry Missing Samples" is offered. */
  retry: boolean;
}

/** The banner of a library project flagged as missing sounds; null when none are missing. */
export function missingBanner(
  missing: number,
  soundCount: number,
  retry: { offered: true } | { offered: false; reason: CantRetryReason },
): MissingBanner | null {
  if (missing <= 0) return null;
  const first =
    missing >= soundCount
      ? `This project has none of its ${soundCount} sounds, so its pads play nothing.`
      : `This project is missing ${missing} of its ${soundCount} sounds, so the pads that use them play nothing.`;
  const second = retry.offered
    ? 'Connect the EP it came from and retry to copy them.'
    : cantRetryText('It', retry.reason);
  return { title: 'Sounds Missing', lines: [first, second], retry: retry.offered };
}

// ---- song -----------------------------------------------------------------------------------

export interface SongLine {
  /** 1-based position in the song as saved. */
  line: number;
  /** The scene index it plays, or null when it names no scene. */
  scene: number | null;
}

export function songLines(project: Pick<SamplerProject, 'song'>, sceneCount: number): SongLine[] {
  return (project.song ?? []).map((n, i) => ({
    line: i + 1,
    scene: n >= 1 && n <= sceneCount ? n - 1 : null,
  }));
}

export const lineName = (line: number): string => `L.${String(line).padStart(2, '0')}`;

/** "Song L.03 of 8 · Scene 2" for the player's position among the lines that play. */
export function songRowText(lines: readonly SongLine[], position: number): string | null {
  const playing = lines.filter((l) => l.scene !== null);
  const at = playing[position];
  if (!at || at.scene === null) return null;
  return `Song ${lineName(at.line)} of ${lines.length} · Scene ${at.scene + 1}`;
}

/** The lines passed over so far (up to the playing position), as the row reports them. */
export function skippedLines(lines: readonly SongLine[], position: number): SongLine[] {
  const playing = lines.filter((l) => l.scene !== null);
  const upTo = playing[position]?.line ?? lines.length + 1;
  return lines.filter((l) => l.scene === null && l.line < upTo);
}

export function skippedText(
  skipped: readonly SongLine[],
): { label: string; description: string } | null {
  if (skipped.length === 0) return null;
  const names = skipped.map((l) => lineName(l.line));
  const label =
    skipped.length === 1 ? `${names[0]} Missing · Skipped` : `${skipped.length} Missing · Skipped`;
  const list =
    names.length === 1
      ? names[0]
      : `${names.slice(0, -1).join(', ')} and ${names[names.length - 1]}`;
  const description =
    skipped.length === 1
      ? `Song line ${list} names a scene that is missing, so it was skipped.`
      : `Song lines ${list} name scenes that are missing, so they were skipped.`;
  return { label, description };
}

/** What is spoken when a timeline block picks the pattern for the note grid. */
export const patternSelectedText = (ref: string): string =>
  `Pattern ${ref.toUpperCase()} selected.`;

export const SONG_TOGGLE_HINT =
  'Play the scenes in the order of the song saved in the project, then stop at the end.';

// ---- zoom -----------------------------------------------------------------------------------

export const MIN_ZOOM = ZOOM_STEPS[0];
export const MAX_ZOOM = ZOOM_STEPS[ZOOM_STEPS.length - 1];

/** The zoom a key gives: "+"/"=" one step larger, "-" one smaller, "0" back to 1; else null. */
export function zoomForKey(key: string, zoom: number): number | null {
  if (key === '+' || key === '=') return zoomIn(zoom);
  if (key === '-' || key === '_') return zoomOut(zoom);
  if (key === '0') return 1;
  return null;
}

/** The largest step at which the whole timeline fits the width. */
export function fitZoom(totalBeats: number, width: number, pixelsPerBeatAtOne: number): number {
  if (totalBeats <= 0 || width <= 0) return 1;
  const want = width / (totalBeats * pixelsPerBeatAtOne);
  return [...ZOOM_STEPS].reverse().find((z) => z <= want) ?? MIN_ZOOM;
}

// ---- effect and pads ------------------------------------------------------------------------

export function effectLine(effect: MasterEffect, model?: string): string {
  if (effect.type === 0) return 'No Effect (FX Off)';
  const name = effectName(effect.type, model);
  const [x, y] = KNOB_LABELS[(name === 'DIM' ? 'PHA' : name) as Exclude<EffectName, 'OFF'>];
  return `${name} · ${x} ${Math.round(effect.x * 100)}% · ${y} ${Math.round(effect.y * 100)}%`;
}

export function timeModeText(timeMode: number): string {
  switch (timeMode) {
    case 0:
      return 'Off';
    case 1:
      return 'BPM';
    case 2:
      return 'Bars';
    default:
      return `Unknown (${timeMode})`;
  }
}

export const PAD_WITHOUT_SAMPLE = 'This pad has no sample to preview.';

export function padCanPreview(pad: Pick<PadRecord, 'soundId' | 'padType'>): boolean {
  return pad.soundId > 0 && pad.padType !== 'synth';
}

// ---- kept settings --------------------------------------------------------------------------

export const FIDELITY_NOTE =
  'Playback here is a preview and may sound a little different on the device.';
export const FIDELITY_BANNER_KEY = 'kst:timeline-fidelity-banner-dismissed';
export const COLLAPSED_LANES_KEY = 'kestrin_pv_pads_collapsed';

type KeyStore = Pick<Storage, 'getItem' | 'setItem'> | null;

export function fidelityBannerDismissed(storage: KeyStore): boolean {
  try {
    return storage?.getItem(FIDELITY_BANNER_KEY) === '1';
  } catch {
    return false;
  }
}

export function dismissFidelityBanner(storage: KeyStore): void {
  try {
    storage?.setItem(FIDELITY_BANNER_KEY, '1');
  } catch {
    // a banner that comes back next time is harmless
  }
}

/** The groups whose pad lanes are collapsed; anything unreadable collapses none. */
export function readCollapsedLanes(storage: KeyStore): Set<string> {
  try {
    const parsed: unknown = JSON.parse(storage?.getItem(COLLAPSED_LANES_KEY) ?? '[]');
    return new Set(
      Array.isArray(parsed) ? parsed.filter((g): g is string => /^[a-d]$/.test(String(g))) : [],
    );
  } catch {
    return new Set();
  }
}

export function writeCollapsedLanes(storage: KeyStore, groups: ReadonlySet<string>): void {
  try {
    storage?.setItem(COLLAPSED_LANES_KEY, JSON.stringify([...groups].sort()));
  } catch {
    // not remembered
  }
}

/**
 * How many stored scenes the scene editor lists: the project's stated count or through the last
 * scene that plays anything, whichever is more, and one empty scene after that to move a pattern
 * into; never more than are stored.
 */
export function editableSceneRows(project: Pick<SamplerProject, 'scenes' | 'sceneCount'>): number {
  const stored = project.scenes.length;
  let last = -1;
  project.scenes.forEach((s, i) => {
    if (s.groupA || s.groupB || s.groupC || s.groupD) last = i;
  });
  const count = Number.isSafeInteger(project.sceneCount) ? project.sceneCount! : 0;
  return Math.min(stored, Math.max(1, count, last + 2));
}
