// The offline renderer: a range of scenes laid back to back, with the effect's tail, rendered
// through the audio backend at 88.2 kHz when anything changes pitch, resampled to the rate asked
// for. Stretches are made before the render, yielding to the page between them.
import type { AudioAsset } from '../../audio/asset';
import { audioBackend, type AudioBackend } from '../../audio/backend';
import { offlineResampler } from '../../audio/offlineResampler';
import { writePcmWav } from '../../audio/wav';
import { buildEffect, scheduleVoice } from './graph';
import { masterGain, renderTailSeconds } from './masterEffect';
import type { PlaybackSetup } from './setup';
import { stretchFactor, ticksPerSecond } from './voice';
import { changesPitch, planVoices, trimmedAudio, voiceAudio, type VoicePlan } from './voicePlan';

export const HIGH_RENDER_RATE = 88_200;
const PEAK_CEILING = 10 ** (-0.1 / 20);
/** How long each voice's chain stays in an offline render after the voice ends. */
const CHAIN_HOLD_SECONDS = 0.25;

export interface SceneRange {
  /** 0-based scene indices, inclusive. */
  first: number;
  last: number;
}

export interface RenderOptions {
  range?: SceneRange;
  sampleRate: number;
  /** Off: no master effect and every send at 0. */
  wet: boolean;
  /** Which voices the file holds (a group's, a pad's); all by default. */
  include?: (plan: VoicePlan) => boolean;
  channels?: 1 | 2;
  backend?: AudioBackend;
  yieldToPage?: () => Promise<void>;
}

const nextTurn = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

/** The rate the graph renders at before it is brought to the rate asked for. */
export function renderRate(setup: PlaybackSetup, requested: number): number {
  return changesPitch(setup) ? HIGH_RENDER_RATE : Math.min(requested, HIGH_RENDER_RATE);
}

/** Makes the pad stretches a render needs, one at a time, letting the page run between. */
export async function prepareStretches(
  setup: PlaybackSetup,
  events = setup.events,
  yieldToPage: () => Promise<void> = nextTurn,
): Promise<void> {
  for (const event of events) {
    const sound = setup.sounds.get(event.soundId);
    if (!sound) continue;
    const region = trimmedAudio(event, sound);
    if (!region) continue;
    if (stretchFactor(event, setup.tempo, region.frameCount / region.sampleRate) === undefined)
      continue;
    voiceAudio(event, sound, setup.tempo, setup.stretches);
    await yieldToPage();
  }
}

export function rangeTicks(setup: PlaybackSetup, range?: SceneRange) {
  const first = range?.first ?? 0;
  const last = Math.min(range?.last ?? setup.spans.length - 1, setup.spans.length - 1);
  if (setup.spans.length === 0 || first > last) return null;
  return { first, last, start: setup.spans[first].startTick, end: setup.spans[last].endTick };
}

/** The voices a render of the range plays, timed from the range's start. */
export function rangeVoices(setup: PlaybackSetup, range?: SceneRange): VoicePlan[] {
  const ticks = rangeTicks(setup, range);
  if (!ticks) return [];
  const events = setup.events.filter(
    (e) => e.sceneIndex >= ticks.first && e.sceneIndex <= ticks.last,
  );
  return planVoices({ ...setup, events }, ticks.start);
}

/** The range rendered, or null when nothing in it sounds. Peak protection is the caller's. */
export async function renderRange(
  setup: PlaybackSetup,
  options: RenderOptions,
): Promise<AudioAsset | null> {
  const ticks = rangeTicks(setup, options.range);
  if (!ticks) return null;
  const inRange = setup.events.filter(
    (e) => e.sceneIndex >= ticks.first && e.sceneIndex <= ticks.last,
  );
  await prepareStretches(setup, inRange, options.yieldToPage);
  const sends = options.wet ? setup.sends : [0, 0, 0, 0];
  const voices = planVoices({ ...setup, events: inRange, sends }, ticks.start).filter(
    options.include ?? (() => true),
  );
  if (voices.length === 0) return null;
  const effect = options.wet ? setup.effect : null;
  const seconds =
    (ticks.end - ticks.start) / ticksPerSecond(setup.tempo) + renderTailSeconds(effect);
  const rate = renderRate(setup, options.sampleRate);
  const backend = options.backend ?? audioBackend();
  const groups = new Set(voices.map((v) => v.group)).size;
  const rendered = await backend.renderGraph({
    sampleRate: rate,
    frames: Math.max(1, Math.ceil(seconds * rate)),
    channels: options.channels ?? 2,
    build(ctx) {
      const master = ctx.createGain();
      master.gain.value = masterGain(groups, 'render');
      master.connect(ctx.destination);
      const bus = effect ? buildEffect(ctx, effect, setup.model) : null;
      bus?.output.connect(master);
      for (const voice of voices)
        scheduleVoice(ctx, voice, 0, master, bus?.input ?? null, CHAIN_HOLD_SECONDS);
    },
  });
  return offlineResampler(backend).resample(rendered, options.sampleRate);
}

export function peakOf(asset: AudioAsset): number {
  let peak = 0;
  for (const c of asset.channels)
    for (let i = 0; i < c.length; i++) {
      const v = Math.abs(c[i]);
      if (v > peak) peak = v;
    }
  return peak;
}

/** The gain that brings a peak above full scale to -0.1 dBFS (1 otherwise). */
export function protectionGain(peak: number): number {
  return peak > 1 ? PEAK_CEILING / peak : 1;
}

export function scaled(asset: AudioAsset, gain: number): AudioAsset {
  if (gain === 1) return asset;
  return { ...asset, channels: asset.channels.map((c) => c.map((v) => v * gain)) };
}

/** A render as a WAV file, peak protected. */
export function renderedWav(
  asset: AudioAsset,
  bits: 16 | 24,
  gain = protectionGain(peakOf(asset)),
) {
  return writePcmWav(scaled(asset, gain), bits);
}

/**
 * Each scene's mono mix at 44,100 Hz, for drawing; null when `goOn` says the drawing is no
 * longer wanted (another project or edit replaced it), checked before each scene.
 */
export async function sceneComposites(
  setup: PlaybackSetup,
  options: Pick<RenderOptions, 'backend' | 'yieldToPage'> & { goOn?: () => boolean } = {},
): Promise<(AudioAsset | null)[] | null> {
  const { goOn, ...run } = options;
  const out: (AudioAsset | null)[] = [];
  for (let i = 0; i < setup.spans.length; i++) {
    if (goOn && !goOn()) return null;
    out.push(
      await renderRange(setup, {
        ...run,
        range: { first: i, last: i },
        sampleRate: 44_100,
        wet: true,
        channels: 1,
      }),
    );
  }
  return out;
}
