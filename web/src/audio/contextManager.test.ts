// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { sessionLog } from '../platform/log';
import {
  AudioContextManager,
  OUTPUT_DEVICE_KEY,
  serialiseAudioBuffer,
  type ContextManagerDeps,
  type ManagedContext,
} from './contextManager';
import { bufferFromAsset } from './asset';

/** A scripted context: it resumes (or not) as told and reports state changes. */
class FakeContext {
  state = 'suspended';
  sinkId = '';
  readonly sampleRate: number;
  resumes = 0;
  closed = 0;
  sinks: string[] = [];
  resumeWorks = true;
  sinkFails = false;
  private listeners: (() => void)[] = [];
  readonly destination = {} as AudioNode;

  constructor(options: { sampleRate: number }) {
    this.sampleRate = options.sampleRate;
  }
  addEventListener(_type: 'statechange', l: () => void) {
    this.listeners.push(l);
  }
  setState(state: string) {
    this.state = state;
    this.listeners.forEach((l) => l());
  }
  async resume() {
    this.resumes++;
    if (!this.resumeWorks) return new Promise<void>(() => {});
    this.setState('running');
  }
  async close() {
    this.closed++;
    this.setState('closed');
  }
  async setSinkId(id: string) {
    if (this.sinkFails) throw new Error('no such device');
    this.sinks.push(id);
    this.sinkId = id;
  }
  /** What a decode answers; by default it never answers, as WebKit's may not. */
  decodes: (() => Promise<AudioBuffer>) | undefined;
  decodeAudioData(): Promise<AudioBuffer> {
    return this.decodes ? this.decodes() : new Promise<AudioBuffer>(() => {});
  }
  createBuffer(): AudioBuffer {
    throw new Error('not used');
  }
  createBufferSource(): AudioBufferSourceNode {
    throw new Error('not used');
  }
}

function harness(stored: Record<string, string> = {}, options: Partial<ContextManagerDeps> = {}) {
  const contexts: FakeContext[] = [];
  const storage = new Map(Object.entries(stored));
  const events = new EventTarget();
  const waits: number[] = [];
  let nextResumeWorks = true;
  const deps: ContextManagerDeps = {
    createContext: (o) => {
      const c = new FakeContext(o);
      c.resumeWorks = nextResumeWorks;
      contexts.push(c);
      return c as unknown as ManagedContext;
    },
    canSelectOutput: () => true,
    storage: {
      getItem: (k) => storage.get(k) ?? null,
      setItem: (k, v) => void storage.set(k, v),
      removeItem: (k) => void storage.delete(k),
    },
    events,
    // Bounded waits end at once: nothing here measures time.
    wait: async (ms) => void waits.push(ms),
    ...options,
  };
  return {
    manager: new AudioContextManager(deps),
    contexts,
    storage,
    events,
    waits,
    neverResume: () => (nextResumeWorks = false),
  };
}

beforeEach(() => sessionLog.clear());
const lines = () => sessionLog.entries().map((e) => e.message);

describe('the shared audio context', () => {
  it('creates one running context at 44,100 Hz and hands it to every caller', async () => {
    const { manager, contexts } = harness();
    const [a, b] = await Promise.all([manager.getAudioContext(), manager.getAudioContext()]);
    expect(a).toBe(b);
    expect(contexts).toHaveLength(1);
    expect(contexts[0]).toMatchObject({ sampleRate: 44100, state: 'running', resumes: 1 });
  });

  it('recreates a closed context', async () => {
    const { manager, contexts } = harness();
    await manager.getAudioContext();
    await contexts[0].close();
    const next = await manager.getAudioContext();
    expect(next).toBe(contexts[1]);
    expect(lines()).toContain('[AudioContextManager] AudioContext is closed, will recreate');
  });

  it('returns a context that never resumes after the bounded wait', async () => {
    const h = harness();
    h.neverResume();
    const ctx = await h.manager.getAudioContext();
    expect(ctx.state).toBe('suspended');
    expect(h.waits).toContain(1000);
  });

  it('recreates a context that is suspended while its output changes', async () => {
    const h = harness();
    await h.manager.getAudioContext();
    const change = h.manager.setOutputDevice('usb-2', false);
    h.contexts[0].setState('suspended');
    expect(await change).toBe(true);
    expect(h.contexts).toHaveLength(2);
    expect(h.contexts[0].closed).toBe(1);
    expect(h.manager.getContextSync()).toBe(h.contexts[1]);
    expect(lines()).toContain(
      '[AudioContextManager] AudioContext suspended during setSinkId - may need recreation',
    );
  });

  it('stops recreating after three recovery attempts', async () => {
    const h = harness();
    h.neverResume();
    await h.manager.getAudioContext();
    const erring = () => {
      (h.manager as unknown as { errored: boolean }).errored = true;
    };
    for (let i = 0; i < 5; i++) {
      erring();
      await h.manager.getAudioContext();
    }
    expect(h.contexts).toHaveLength(4);
    expect(lines().filter((l) => l.includes('had error, recreating'))).toEqual([
      '[AudioContextManager] AudioContext had error, recreating (attempt 1)',
      '[AudioContextManager] AudioContext had error, recreating (attempt 2)',
      '[AudioContextManager] AudioContext had error, recreating (attempt 3)',
    ]);
  });

  it('resumes an interrupted context on the first press, once', async () => {
    const h = harness();
    const ctx = await h.manager.getAudioContext();
    const fake = h.contexts[0];
    fake.setState('interrupted');
    fake.setState('interrupted');
    h.events.dispatchEvent(new Event('keydown'));
    h.events.dispatchEvent(new Event('pointerdown'));
    await Promise.resolve();
    expect(ctx.state).toBe('running');
    expect(fake.resumes).toBe(2);
  });
});

describe('the output device', () => {
  it('only stores a choice made before any context, and the first context uses it', async () => {
    const h = harness();
    expect(await h.manager.setOutputDevice('usb-1')).toBe(true);
    expect(h.storage.get(OUTPUT_DEVICE_KEY)).toBe('usb-1');
    expect(h.contexts).toHaveLength(0);
    await h.manager.getAudioContext();
    expect(h.contexts[0].sinks).toEqual(['usb-1']);
    expect(h.manager.getOutputDeviceId()).toBe('usb-1');
  });

  it('switches a running context, forgets the choice for the default, and reports failures', async () => {
    const h = harness({ [OUTPUT_DEVICE_KEY]: 'usb-1' });
    await h.manager.getAudioContext();
    expect(await h.manager.setOutputDevice('')).toBe(true);
    expect(h.storage.has(OUTPUT_DEVICE_KEY)).toBe(false);
    expect(h.waits).toContain(100);
    h.contexts[0].sinkFails = true;
    expect(await h.manager.setOutputDevice('gone')).toBe(false);
    expect(lines()).toContain('[AudioContextManager] setSinkId failed: no such device');
  });

  it('removes the Windows default ids it finds stored', () => {
    for (const id of ['default', 'communications']) {
      const h = harness({ [OUTPUT_DEVICE_KEY]: id }, { isWindows: () => true });
      expect(h.storage.has(OUTPUT_DEVICE_KEY)).toBe(false);
      expect(h.manager.getOutputDeviceId()).toBeNull();
    }
    const linux = harness({ [OUTPUT_DEVICE_KEY]: 'default' });
    expect(linux.manager.getOutputDeviceId()).toBe('default');
  });

  it('fails a change on a context that cannot select outputs', async () => {
    const h = harness();
    const ctx = await h.manager.getAudioContext();
    (ctx as { setSinkId?: unknown }).setSinkId = undefined;
    expect(await h.manager.setOutputDevice('usb-1')).toBe(false);
    expect(lines()).toContain('[AudioContextManager] setSinkId not supported');
  });
});

describe('decoding with the shared context', () => {
  afterEach(() => vi.useRealTimers());

  it('gives up on a decode that never answers and builds a new context for the next', async () => {
    vi.useFakeTimers();
    const h = harness({}, { decodeLimitMs: 5000 });
    const stuck = await h.manager.getAudioContext();
    const hung = h.manager.decodeAudioData(new ArrayBuffer(0));
    const outcome = expect(hung).rejects.toMatchObject({ name: 'DecodeTimeoutError' });
    await vi.advanceTimersByTimeAsync(5000);
    await outcome;
    expect(h.contexts[0].closed).toBe(1);
    expect(lines()).toContain(
      '[AudioContextManager] Decoding stopped answering, recreating the context',
    );
    // The next decode runs on a new context and answers.
    const buffer = { length: 3 } as AudioBuffer;
    const next = h.manager.getAudioContext().then((ctx) => {
      expect(ctx).not.toBe(stuck);
      h.contexts[1].decodes = async () => buffer;
      return h.manager.decodeAudioData(new ArrayBuffer(0));
    });
    await vi.advanceTimersByTimeAsync(0);
    expect(await next).toBe(buffer);
    expect(h.contexts).toHaveLength(2);
  });

  it('passes a decoding error through and keeps the context', async () => {
    const h = harness();
    const ctx = await h.manager.getAudioContext();
    h.contexts[0].decodes = () => Promise.reject(new Error('EncodingError'));
    await expect(h.manager.decodeAudioData(new ArrayBuffer(0))).rejects.toThrow('EncodingError');
    expect(await h.manager.getAudioContext()).toBe(ctx);
  });
});

describe('serialised buffers', () => {
  it('copies each channel', () => {
    const channels = [Float32Array.from([0.5, -0.5]), Float32Array.from([0.25, 0])];
    const s = serialiseAudioBuffer(bufferFromAsset({ sampleRate: 8000, frameCount: 2, channels }));
    expect(s).toEqual({ numberOfChannels: 2, sampleRate: 8000, length: 2, channelData: channels });
    expect(s.channelData[0]).not.toBe(channels[0]);
  });
});
