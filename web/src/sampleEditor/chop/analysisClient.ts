// The chop window's side of its analysis worker: the audio goes over once (copied a piece at a
// time, so no single step of the page copies a long sample), then onsets, tempo and drum
// classes are asked for and arrive with progress. Where the platform has no workers (Node), the
// same handler answers on later turns of the event loop.
import type { DrumType, OnsetAnalysis, PcmBuffer } from '../../audio';
import { analysisHandler, type AnalysisReply, type AnalysisRequest } from './analysisJob';

/** What the client uses of a worker (a Web Worker fits). */
export interface AnalysisWorker {
  postMessage(message: AnalysisRequest, transfer?: Transferable[]): void;
  onmessage: ((event: { data: AnalysisReply }) => void) | null;
  onerror: ((event: unknown) => void) | null;
  terminate(): void;
}

export type AnalysisWorkerFactory = () => AnalysisWorker;

/** Samples copied per step when the audio is handed to the worker (half a megabyte). */
const COPY_STEP = 1 << 17;

/** A later task of the event loop: a message, which (unlike a timer) browsers do not delay. */
function nextTurn(): Promise<void> {
  return new Promise<void>((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      channel.port1.close();
      resolve();
    };
    channel.port2.postMessage(null);
  });
}

/** The page's worker, or the in-process stand-in where there are no workers. */
export function defaultAnalysisWorker(): AnalysisWorker {
  if (typeof Worker !== 'undefined')
    return new Worker(new URL('./analysis.worker.ts', import.meta.url), {
      type: 'module',
    }) as unknown as AnalysisWorker;
  return inProcessWorker();
}

/** The handler on later turns of the event loop, behind the worker's face. */
export function inProcessWorker(): AnalysisWorker {
  let closed = false;
  const worker: AnalysisWorker = {
    onmessage: null,
    onerror: null,
    postMessage(message) {
      setTimeout(() => {
        if (!closed) handle(message);
      }, 0);
    },
    terminate() {
      closed = true;
    },
  };
  const handle = analysisHandler((reply) => {
    if (!closed) worker.onmessage?.({ data: reply });
  });
  return worker;
}

export interface ChopAnalysis {
  analysis: OnsetAnalysis;
  /** The estimated tempo, rounded. */
  bpm: number;
}

export class ChopAnalyser {
  private readonly worker: AnalysisWorker;
  private readonly waiting = new Map<
    number,
    { resolve(reply: AnalysisReply): void; reject(error: Error): void; progress?(f: number): void }
  >();
  private nextId = 1;
  private readonly sent: Promise<void>;
  private closed = false;

  constructor(audio: PcmBuffer, createWorker: AnalysisWorkerFactory = defaultAnalysisWorker) {
    this.worker = createWorker();
    this.worker.onmessage = ({ data }) => {
      const w = this.waiting.get(data.id);
      if (!w) return;
      if (data.kind === 'progress') return w.progress?.(data.fraction);
      this.waiting.delete(data.id);
      if (data.kind === 'failed') w.reject(new Error(data.message));
      else w.resolve(data);
    };
    this.worker.onerror = () => this.fail(new Error('The analysis stopped'));
    this.sent = this.send(audio);
  }

  /** Copies each channel a step at a time, then hands the copies over without copying again. */
  private async send(audio: PcmBuffer): Promise<void> {
    const channels: Float32Array[] = [];
    for (let c = 0; c < audio.numberOfChannels; c++) {
      const source = audio.getChannelData(c);
      const copy = new Float32Array(source.length);
      for (let at = 0; at < source.length; at += COPY_STEP) {
        copy.set(source.subarray(at, Math.min(source.length, at + COPY_STEP)), at);
        await nextTurn();
        if (this.closed) return;
      }
      channels.push(copy);
    }
    this.worker.postMessage(
      { kind: 'audio', sampleRate: audio.sampleRate, channels },
      channels.map((c) => c.buffer as ArrayBuffer),
    );
  }

  private ask(
    request: (id: number) => AnalysisRequest,
    progress?: (f: number) => void,
  ): Promise<AnalysisReply> {
    const id = this.nextId++;
    return new Promise<AnalysisReply>((resolve, reject) => {
      if (this.closed) return reject(new Error('The analysis was closed'));
      this.waiting.set(id, { resolve, reject, progress });
      void this.sent.then(() => {
        if (!this.closed) this.worker.postMessage(request(id));
      });
    });
  }

  /** The onsets and the tempo, with progress from 0 to 1. */
  async analyse(onProgress?: (fraction: number) => void): Promise<ChopAnalysis> {
    const reply = await this.ask((id) => ({ kind: 'analyse', id }), onProgress);
    if (reply.kind !== 'analysed') throw new Error('Unexpected answer');
    return { analysis: reply.analysis, bpm: reply.bpm };
  }

  /** The drum class of the hit starting at each frame. */
  async drumTypes(starts: readonly number[]): Promise<DrumType[]> {
    const reply = await this.ask((id) => ({ kind: 'drums', id, starts: [...starts] }));
    if (reply.kind !== 'drums') throw new Error('Unexpected answer');
    return reply.types;
  }

  private fail(error: Error): void {
    for (const w of this.waiting.values()) w.reject(error);
    this.waiting.clear();
  }

  /** Ends the worker; answers still awaited are refused. */
  close(): void {
    if (this.closed) return;
    this.closed = true;
    this.worker.terminate();
    this.fail(new Error('The analysis was closed'));
  }
}
