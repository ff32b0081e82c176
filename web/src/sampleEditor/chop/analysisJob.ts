// The chop window's analysis, as messages: the onsets and the tempo of the audio, and the drum
// class of each slice. It runs in a Web Worker (`analysis.worker.ts`), so a long sample never
// holds up the page; the same handler answers in-process where no worker exists (Node).
import {
  analyseOnsets,
  classifyDrumHits,
  estimateBPM,
  type AudioAsset,
  type DrumType,
  type OnsetAnalysis,
} from '../../audio';

export type AnalysisRequest =
  | { kind: 'audio'; sampleRate: number; channels: Float32Array[] }
  | { kind: 'analyse'; id: number }
  | { kind: 'drums'; id: number; starts: number[] };

export type AnalysisReply =
  | { kind: 'progress'; id: number; fraction: number }
  | { kind: 'analysed'; id: number; analysis: OnsetAnalysis; bpm: number }
  | { kind: 'drums'; id: number; types: DrumType[] }
  | { kind: 'failed'; id: number; message: string };

/** The share of the progress bar the onsets take; the tempo estimate takes the rest. */
const ONSET_SHARE = 0.8;
/** Progress is posted at most this often (a message per step would flood the page). */
const PROGRESS_STEP = 0.01;

/** One worker's state and its message handler. */
export function analysisHandler(post: (reply: AnalysisReply) => void) {
  let audio: AudioAsset | undefined;
  return (request: AnalysisRequest): void => {
    if (request.kind === 'audio') {
      const frameCount = request.channels[0]?.length ?? 0;
      audio = { sampleRate: request.sampleRate, frameCount, channels: request.channels };
      return;
    }
    const { id } = request;
    try {
      if (!audio) throw new Error('No audio to analyse');
      if (request.kind === 'drums') {
        const rate = audio.sampleRate;
        const hits = classifyDrumHits(
          audio,
          request.starts.map((s) => ({
            time: s / rate,
            strength: 1,
            sampleIndex: s,
            type: 'onset',
          })),
        );
        post({ kind: 'drums', id, types: hits.map((h) => h.drumType ?? 'other') });
        return;
      }
      let told = -1;
      const progress = (fraction: number) => {
        if (fraction - told < PROGRESS_STEP && fraction < 1) return;
        told = fraction;
        post({ kind: 'progress', id, fraction });
      };
      const analysis = analyseOnsets(audio, { onProgress: (f) => progress(f * ONSET_SHARE) });
      const bpm = Math.round(estimateBPM(audio).bpm);
      progress(1);
      post({ kind: 'analysed', id, analysis, bpm });
    } catch (e) {
      post({ kind: 'failed', id, message: e instanceof Error ? e.message : String(e) });
    }
  };
}
