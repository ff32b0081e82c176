// The Live Set export's first stage: each pad that plays a sound, with its sample (or a short
// silent placeholder when the sound is missing or unusable) and the settings its Simpler gets.
import type { AudioAsset } from '../../audio/asset';
import { SAMPLER_NATIVE_RATE } from '../../audio/deviceSound';
import { GROUP_IDS, type GroupId, type PadRecord, type SamplerProject } from '../codec/types';
import { UNSET_OFFSET } from '../playback/events';
import type { SoundInfo } from '../playback/soundSource';
import { memberComponent } from './names';

const PLACEHOLDER_RATE = 44_100;
const PLACEHOLDER_FRAMES = Math.round(PLACEHOLDER_RATE * 0.05);

export interface LiveSetPad {
  group: GroupId;
  /** 0-11. */
  padIndex: number;
  pad: PadRecord;
  soundId: number;
  soundName: string;
  fileName: string;
  stubbed: boolean;
  audio: AudioAsset;
  rootKey: number;
  trimStart: number;
  trimEnd: number;
  release: number;
  volume: number;
  pan: number;
  chokeGroup: number;
  isLive: boolean;
}

export interface GroupMixer {
  level: number | null;
  pan: number | null;
  fxSend: number | null;
}

/** "<soundId> <sound name>.wav", the name made file-safe the same way as the folder. */
export function sampleFileName(soundId: number, soundName: string): string {
  return `${soundId} ${memberComponent(soundName, 'sound')}.wav`;
}

function placeholder(): AudioAsset {
  return {
    sampleRate: PLACEHOLDER_RATE,
    frameCount: PLACEHOLDER_FRAMES,
    channels: [new Float32Array(PLACEHOLDER_FRAMES)],
  };
}

function liveBytes(project: SamplerProject, group: GroupId): number[] {
  const key = ({ a: 'groupA', b: 'groupB', c: 'groupC', d: 'groupD' } as const)[group];
  return project.liveState?.[key] ?? [];
}

export function pads(
  project: SamplerProject,
  sounds: ReadonlyMap<number, SoundInfo>,
): LiveSetPad[] {
  const out: LiveSetPad[] = [];
  // One file per sound, named by the first pad that plays it: pads may name one sound apart.
  const files = new Map<number, string>();
  for (const group of GROUP_IDS)
    for (const pad of [...project.groups[group]].sort((a, b) => a.padNumber - b.padNumber)) {
      if (pad.soundId <= 0) continue;
      const sound = sounds.get(pad.soundId);
      const usable = sound?.audio && sound.audio.frameCount > 0 && sound.audio.channels.length <= 2;
      const audio = usable ? sound.audio! : placeholder();
      const scale = audio.sampleRate / (sound?.nativeRate ?? SAMPLER_NATIVE_RATE);
      const frames = (offset: number) =>
        offset === UNSET_OFFSET ? 0 : Math.min(audio.frameCount, Math.round(offset * scale));
      const soundName = pad.soundName ?? sound?.name ?? '';
      const panByte = pad.unknown1[0] > 127 ? pad.unknown1[0] - 256 : pad.unknown1[0];
      out.push({
        group,
        padIndex: pad.padNumber - 1,
        pad,
        soundId: pad.soundId,
        soundName,
        fileName: files.get(pad.soundId) ?? sampleFileName(pad.soundId, soundName),
        stubbed: !usable,
        audio,
        rootKey: sound?.rootNote ?? pad.midiNote ?? 60,
        trimStart: frames(pad.startOffset),
        trimEnd: frames(pad.endOffset),
        release: pad.envelopeRelease ?? 255,
        volume: 10 ** ((((pad.volume ?? 100) / 163) * 12 - 6) / 20),
        pan: Math.max(-1, Math.min(1, panByte / 16)),
        chokeGroup: Math.max(0, Math.min(16, pad.chokeGroup)),
        isLive: liveBytes(project, group)[pad.padNumber - 1] === 1,
      });
      if (!files.has(pad.soundId)) files.set(pad.soundId, out[out.length - 1].fileName);
    }
  return out;
}

export function groupMixer(project: SamplerProject, g: number): GroupMixer {
  const at = (i: number) => {
    const v = project.settings.params[i];
    return v === undefined || !Number.isFinite(v) || v < 0 ? null : v;
  };
  return { level: at(g * 12), fxSend: at(g * 12 + 5), pan: at(g * 12 + 8) };
}
