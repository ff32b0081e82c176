// The note recorder's media over the web view's own capture and the shared audio context.
import { audioContextManager } from '../audio/contextManager';
import { transportKind } from '../platform/bridge';
import { readWholeFile } from '../platform/files';
import { fs } from '../platform/native';
import { nativeCaptureClient } from '../recorder/captureClient';
import { rmsLevel } from './levelPreview';
import { nativeMediaDeps } from './nativeMedia';
import type { LevelGraph, MediaDeps, MediaRecorderCtor, MediaStreamLike } from './noteRecorder';
import type { SystemName } from './mediaErrors';

export function systemName(platform: string): SystemName {
  return platform === 'macos' || platform === 'windows' || platform === 'linux'
    ? platform
    : 'unknown';
}

/** The input chain: source → gain → analyser; a monitor gain to the speakers. */
export async function buildLevelGraph(
  stream: MediaStreamLike,
  gain: number,
  monitor: boolean,
): Promise<LevelGraph> {
  const ctx = (await audioContextManager().getAudioContext()) as unknown as AudioContext;
  const source = ctx.createMediaStreamSource(stream as MediaStream);
  const gainNode = ctx.createGain();
  gainNode.gain.value = gain;
  const analyser = ctx.createAnalyser();
  analyser.fftSize = 256;
  analyser.smoothingTimeConstant = 0.3;
  const destination = ctx.createMediaStreamDestination();
  // A silent path to the speakers keeps the graph pulled on engines that idle unheard nodes.
  const silent = ctx.createGain();
  silent.gain.value = 0;
  const monitorGain = ctx.createGain();
  monitorGain.gain.value = monitor ? 1 : 0;
  source.connect(gainNode);
  gainNode.connect(analyser);
  gainNode.connect(destination);
  source.connect(silent).connect(ctx.destination);
  source.connect(monitorGain).connect(ctx.destination);
  const data = new Uint8Array(analyser.fftSize);
  return {
    setGain: (g) => void (gainNode.gain.value = g),
    setMonitor: (on) => void (monitorGain.gain.value = on ? 1 : 0),
    peak() {
      analyser.getByteTimeDomainData(data);
      let max = 0;
      for (const b of data) max = Math.max(max, Math.abs(b - 128) / 128);
      return max;
    },
    rms() {
      analyser.getByteTimeDomainData(data);
      return rmsLevel(data);
    },
    disconnect() {
      for (const n of [source, gainNode, analyser, silent, monitorGain, destination])
        try {
          n.disconnect();
        } catch {
          // Already disconnected.
        }
    },
  };
}

/** The media the page records with: the plugin's in the desktop window, else the web view's. */
export function pageMediaDeps(platform: string): MediaDeps {
  const base = browserMediaDeps(platform);
  if (transportKind() !== 'desktop') return base;
  const client = nativeCaptureClient();
  return nativeMediaDeps(
    client,
    {
      recordingsDir: () => client.recordingsDir(),
      makeFolder: async (path) => void (await fs.mkdir(path)),
      list: async (path) => (await fs.readDir(path)).filter((e) => e.isFile).map((e) => e.name),
      readFile: (path) => readWholeFile(path),
      remove: async (path) => void (await fs.remove(path)),
    },
    base,
  );
}

export function browserMediaDeps(platform: string): MediaDeps {
  const media = globalThis.navigator?.mediaDevices;
  return {
    getUserMedia: (c) => {
      if (!media?.getUserMedia) return Promise.reject(new Error('MediaStream not supported'));
      return media.getUserMedia(c);
    },
    MediaRecorder: (globalThis as unknown as { MediaRecorder?: MediaRecorderCtor }).MediaRecorder,
    buildGraph: buildLevelGraph,
    labelOf: async (id) =>
      (await media?.enumerateDevices?.())?.find((d) => d.deviceId === id)?.label ?? '',
    system: systemName(platform),
    frame: (cb) => requestAnimationFrame(cb),
    cancelFrame: (h) => cancelAnimationFrame(h),
    now: () => performance.now(),
  };
}
