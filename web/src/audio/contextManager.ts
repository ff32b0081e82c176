// The one audio context every page plays and decodes with: created at 44,100 Hz, resumed after
// the platform suspends or interrupts it, rebuilt after errors, routed to the output device the
// user chose. Waits on the platform are bounded, so a context that never resumes cannot hold up
// playback or decoding for more than a second.
import { errorMessage } from '../platform/errors';
import { log } from '../platform/log';
import type { PcmBuffer } from './asset';
import { DecodeTimeoutError, settleWithin, WEBVIEW_DECODE_LIMIT_MS } from './decodeLimit';

export const SHARED_CONTEXT_RATE = 44100;
export const OUTPUT_DEVICE_KEY = 'kestrin-audio-output';
const MAX_RECOVERY_ATTEMPTS = 3;
const RESUME_WAIT_MS = 1000;
const SINK_SETTLE_MS = 100;

/** What the manager uses of an audio context (the webview's `AudioContext` fits). */
export interface ManagedContext {
  readonly state: string;
  readonly sampleRate: number;
  readonly destination: AudioNode;
  readonly sinkId?: string | { type: string };
  setSinkId?(id: string): Promise<void>;
  resume(): Promise<void>;
  close(): Promise<void>;
  decodeAudioData(bytes: ArrayBuffer): Promise<AudioBuffer>;
  createBuffer(channels: number, length: number, rate: number): AudioBuffer;
  createBufferSource(): AudioBufferSourceNode;
  addEventListener(type: 'statechange', listener: () => void): void;
}

export interface ContextManagerDeps {
  createContext(options: { latencyHint: 'interactive'; sampleRate: number }): ManagedContext;
  /** Whether the platform's contexts can select an output device. */
  canSelectOutput(): boolean;
  storage?: Pick<Storage, 'getItem' | 'setItem' | 'removeItem'>;
  /** Where pointer and key presses are heard (the document). */
  events?: Pick<EventTarget, 'addEventListener' | 'removeEventListener'>;
  isWindows?: () => boolean;
  wait?: (ms: number) => Promise<void>;
  /** How long a decode may take before the context is taken as stuck and rebuilt. */
  decodeLimitMs?: number;
}

export interface SerialisedAudioBuffer {
  numberOfChannels: number;
  sampleRate: number;
  length: number;
  channelData: Float32Array[];
}

const defaultWait = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));
const quietly = (p: Promise<unknown> | undefined) => void p?.catch(() => {});

export class AudioContextManager {
  private ctx: ManagedContext | null = null;
  private pendingResume: Promise<void> | null = null;
  private warmedUp = false;
  private outputDeviceId: string | null = null;
  private attempts = 0;
  private errored = false;
  private changingOutput = false;
  private unlockListening = false;
  private readonly wait: (ms: number) => Promise<void>;

  constructor(private readonly deps: ContextManagerDeps) {
    this.wait = deps.wait ?? defaultWait;
    try {
      const stored = deps.storage?.getItem(OUTPUT_DEVICE_KEY) ?? null;
      // On Windows these ids are the system's own default, not a choice.
      if (stored && deps.isWindows?.() && (stored === 'default' || stored === 'communications'))
        deps.storage?.removeItem(OUTPUT_DEVICE_KEY);
      else if (stored) this.outputDeviceId = stored;
    } catch {
      // storage that cannot be read leaves the system default
    }
  }

  async getAudioContext(): Promise<ManagedContext> {
    if (this.ctx && this.ctx.state === 'closed') {
      log('info', '[AudioContextManager] AudioContext is closed, will recreate');
      this.ctx = null;
      this.errored = false;
    }
    if (this.ctx && this.errored && this.attempts < MAX_RECOVERY_ATTEMPTS) {
      this.attempts++;
      log(
        'warn',
        `[AudioContextManager] AudioContext had error, recreating (attempt ${this.attempts})`,
      );
      quietly(this.safeClose(this.ctx));
      this.ctx = null;
      this.errored = false;
    }
    let ctx = this.ctx;
    if (!ctx) {
      ctx = this.create();
      await this.selectChosenOutput(ctx);
    }
    if (ctx.state !== 'running' && ctx.state !== 'closed') {
      const resume =
        ctx.state === 'interrupted'
          ? ctx.resume()
          : (this.pendingResume ??= this.sharedResume(ctx));
      await Promise.race([resume.catch(() => {}), this.wait(RESUME_WAIT_MS)]);
    }
    if (ctx.state === 'running') {
      this.attempts = 0;
      this.errored = false;
    }
    return ctx;
  }

  private sharedResume(ctx: ManagedContext): Promise<void> {
    const p = ctx.resume().finally(() => {
      if (this.pendingResume === p) this.pendingResume = null;
    });
    return p;
  }

  /** Made and kept at once, so callers arriving while the output is selected share it. */
  private create(): ManagedContext {
    const ctx = this.deps.createContext({
      latencyHint: 'interactive',
      sampleRate: SHARED_CONTEXT_RATE,
    });
    this.ctx = ctx;
    this.warmedUp = false;
    ctx.addEventListener('statechange', () => {
      if (
        ctx === this.ctx &&
        ctx.state === 'suspended' &&
        this.changingOutput &&
        !this.pendingResume
      ) {
        this.errored = true;
        log(
          'warn',
          '[AudioContextManager] AudioContext suspended during setSinkId - may need recreation',
        );
      }
    });
    this.watchInterruption(ctx);
    return ctx;
  }

  private async selectChosenOutput(ctx: ManagedContext): Promise<void> {
    if (!this.outputDeviceId || !ctx.setSinkId) return;
    try {
      await ctx.setSinkId(this.outputDeviceId);
    } catch (e) {
      log('warn', `[AudioContextManager] Failed to set output device: ${errorMessage(e)}`);
    }
  }

  /** After an interruption the first press resumes the context (the platform wants a gesture). */
  private watchInterruption(ctx: ManagedContext): void {
    ctx.addEventListener('statechange', () => {
      const events = this.deps.events;
      if (ctx.state !== 'interrupted' || !events || this.unlockListening) return;
      this.unlockListening = true;
      const onPress = () => {
        events.removeEventListener('pointerdown', onPress, true);
        events.removeEventListener('keydown', onPress, true);
        this.unlockListening = false;
        if (ctx.state === 'interrupted') quietly(ctx.resume());
      };
      events.addEventListener('pointerdown', onPress, true);
      events.addEventListener('keydown', onPress, true);
    });
  }

  private async safeClose(ctx: ManagedContext): Promise<void> {
    try {
      if (ctx.state !== 'closed') await ctx.close();
    } catch {
      // a context that cannot close is dropped all the same
    }
  }

  /** Plays one silent frame, once per context, so the first real sound starts at once. */
  async warmUp(): Promise<void> {
    const ctx = await this.getAudioContext();
    if (this.warmedUp && ctx === this.ctx) return;
    this.warmedUp = true;
    try {
      const source = ctx.createBufferSource();
      source.buffer = ctx.createBuffer(1, 1, ctx.sampleRate);
      source.connect(ctx.destination);
      source.start(0);
    } catch {
      // a context that cannot play yet plays on the first sound instead
    }
  }

  /** Adopts a context created in response to a user gesture. */
  setUnlockedContext(ctx: ManagedContext): void {
    if (this.ctx && this.ctx !== ctx) quietly(this.safeClose(this.ctx));
    this.ctx = ctx;
    this.warmedUp = true;
    this.watchInterruption(ctx);
    this.attempts = 0;
    this.errored = false;
  }

  async recreateContext(): Promise<ManagedContext> {
    if (this.ctx) await this.safeClose(this.ctx);
    this.ctx = null;
    this.attempts = 0;
    this.errored = false;
    return this.getAudioContext();
  }

  /** Routes the context to a device ("" for the system default); resolves whether it worked. */
  async setOutputDevice(deviceId: string, persist = true): Promise<boolean> {
    this.outputDeviceId = deviceId || null;
    if (persist) {
      try {
        if (deviceId) this.deps.storage?.setItem(OUTPUT_DEVICE_KEY, deviceId);
        else this.deps.storage?.removeItem(OUTPUT_DEVICE_KEY);
      } catch {
        // the choice still applies to this run
      }
    }
    const ctx = this.ctx;
    if (!ctx) return true;
    if (!ctx.setSinkId) {
      log('warn', '[AudioContextManager] setSinkId not supported');
      return false;
    }
    this.errored = false;
    this.changingOutput = true;
    try {
      await ctx.setSinkId(deviceId);
      await this.wait(SINK_SETTLE_MS);
    } catch (e) {
      log('error', `[AudioContextManager] setSinkId failed: ${errorMessage(e)}`);
      return false;
    } finally {
      this.changingOutput = false;
    }
    if (this.errored || ctx.state === 'suspended') await this.recreateContext();
    return true;
  }

  getOutputDeviceId(): string | null {
    const sink = this.ctx?.sinkId;
    if (typeof sink === 'string' && sink) return sink;
    return this.outputDeviceId;
  }

  isOutputDeviceSelectionSupported(): boolean {
    return this.deps.canSelectOutput();
  }

  /**
   * Decodes with the context, within the time limit. A context whose decoder stopped answering
   * answers no later decode either, so it is dropped (closed without waiting) and the next call
   * builds a new one.
   */
  async decodeAudioData(bytes: ArrayBuffer): Promise<AudioBuffer> {
    const ctx = await this.getAudioContext();
    try {
      return await settleWithin(
        ctx.decodeAudioData(bytes),
        this.deps.decodeLimitMs ?? WEBVIEW_DECODE_LIMIT_MS,
      );
    } catch (e) {
      if (e instanceof DecodeTimeoutError && ctx === this.ctx) {
        log('warn', '[AudioContextManager] Decoding stopped answering, recreating the context');
        this.ctx = null;
        this.warmedUp = false;
        this.attempts = 0;
        this.errored = false;
        quietly(this.safeClose(ctx));
      }
      throw e;
    }
  }

  /** Decodes a copy: the decoder takes ownership of (detaches) the bytes it is given. */
  decodeWithSharedContext(bytes: ArrayBuffer | Uint8Array): Promise<AudioBuffer> {
    const copy =
      bytes instanceof Uint8Array ? bytes.slice().buffer : (bytes as ArrayBuffer).slice(0);
    return this.decodeAudioData(copy as ArrayBuffer);
  }

  getContextSync(): ManagedContext | null {
    return this.ctx;
  }

  getState(): string | null {
    return this.ctx?.state ?? null;
  }

  async close(): Promise<void> {
    const ctx = this.ctx;
    this.ctx = null;
    this.warmedUp = false;
    if (ctx) await this.safeClose(ctx);
  }

  /** A buffer rebuilt on the shared context; a missing channel stays silent. */
  async deserialiseAudioBuffer(s: SerialisedAudioBuffer): Promise<AudioBuffer> {
    const ctx = await this.getAudioContext();
    const buffer = ctx.createBuffer(s.numberOfChannels, s.length, s.sampleRate);
    for (let c = 0; c < s.numberOfChannels; c++) {
      const data = s.channelData[c];
      if (data) buffer.copyToChannel(new Float32Array(data).subarray(0, s.length), c);
    }
    return buffer;
  }
}

export function serialiseAudioBuffer(buffer: PcmBuffer): SerialisedAudioBuffer {
  const channelData: Float32Array[] = [];
  for (let c = 0; c < buffer.numberOfChannels; c++)
    channelData.push(new Float32Array(buffer.getChannelData(c)));
  return {
    numberOfChannels: buffer.numberOfChannels,
    sampleRate: buffer.sampleRate,
    length: buffer.length,
    channelData,
  };
}

function browserDeps(): ContextManagerDeps {
  const Ctor =
    globalThis.AudioContext ??
    (globalThis as unknown as { webkitAudioContext?: typeof AudioContext }).webkitAudioContext;
  return {
    createContext: (options) => {
      if (!Ctor) throw new Error('Web Audio is not available');
      return new Ctor(options) as unknown as ManagedContext;
    },
    canSelectOutput: () => !!Ctor && 'setSinkId' in Ctor.prototype,
    storage: globalThis.localStorage,
    events: globalThis.document,
    isWindows: () => /windows/i.test(globalThis.navigator?.userAgent ?? ''),
  };
}

let shared: AudioContextManager | undefined;

/** The page's one manager. */
export function audioContextManager(): AudioContextManager {
  shared ??= new AudioContextManager(browserDeps());
  return shared;
}
