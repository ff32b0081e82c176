// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { drumLoop } from '../../../test-support/audio/signals';
import { analyseOnsets, bufferFromAsset, estimateBPM } from '../../audio';
import { ChopAnalyser, inProcessWorker, type AnalysisWorker } from './analysisClient';
import type { AnalysisRequest } from './analysisJob';

const loop = drumLoop(44100);
const buffer = bufferFromAsset(loop.audio);

describe('the chop analysis worker', () => {
  it('answers the onsets and tempo the analysis gives, with progress up to the end', async () => {
    const analyser = new ChopAnalyser(buffer, inProcessWorker);
    const seen: number[] = [];
    const result = await analyser.analyse((f) => seen.push(f));
    expect(result.analysis).toEqual(analyseOnsets(loop.audio));
    expect(result.bpm).toBe(Math.round(estimateBPM(loop.audio).bpm));
    expect(seen.length).toBeGreaterThan(3);
    expect(seen.every((f, i) => i === 0 || f >= seen[i - 1])).toBe(true);
    expect(seen.at(-1)).toBe(1);
    const kinds = await analyser.drumTypes(loop.hits.map((h) => h.frame));
    expect(kinds.slice(0, 3)).toEqual(['kick', 'hat-closed', 'snare']);
    analyser.close();
  });

  it("hands over copies of the audio once, never the editor's own arrays", async () => {
    const posted: { message: AnalysisRequest; transfer?: Transferable[] }[] = [];
    const inner = inProcessWorker();
    const recording: AnalysisWorker = {
      get onmessage() {
        return inner.onmessage;
      },
      set onmessage(h) {
        inner.onmessage = h;
      },
      onerror: null,
      postMessage(message, transfer) {
        posted.push({ message, transfer });
        inner.postMessage(message, transfer);
      },
      terminate: () => inner.terminate(),
    };
    const analyser = new ChopAnalyser(buffer, () => recording);
    await analyser.analyse();
    await analyser.drumTypes([0]);
    const audio = posted.filter((p) => p.message.kind === 'audio');
    expect(audio).toHaveLength(1);
    const sent = audio[0].message as Extract<AnalysisRequest, { kind: 'audio' }>;
    expect(sent.channels[0]).toEqual(buffer.getChannelData(0));
    expect(sent.channels[0]).not.toBe(buffer.getChannelData(0));
    expect(audio[0].transfer).toEqual([sent.channels[0].buffer]);
    analyser.close();
  });

  it('refuses what is still awaited once closed, and asks nothing more', async () => {
    const analyser = new ChopAnalyser(buffer, inProcessWorker);
    const pending = analyser.analyse();
    analyser.close();
    await expect(pending).rejects.toThrow('The analysis was closed');
    await expect(analyser.drumTypes([0])).rejects.toThrow('The analysis was closed');
  });
});
