// A Node stand-in for the webview's audio contexts, enough for the projects' player and
// renderer: buffer sources, constant sources, gains, biquads, stereo panners, delays, wave
// shapers, oscillators and compressors. Every node records how it was set up, so scheduling can
// be checked, and the offline context renders an acyclic graph sample by sample after the Web
// Audio definitions (biquads by `biquad.ts`, the equal-power panner). Feedback loops, parameter
// modulation and dynamics are left out: those renders are checked in a real browser.
import type { BiquadBand } from '../../src/audio';
import { biquadFilter } from './biquad';

type Signal = Float32Array[];

interface ParamEvent {
  kind: 'set' | 'linear';
  value: number;
  time: number;
}

export class FakeParam {
  readonly events: ParamEvent[] = [];
  readonly modulators: FakeNode[] = [];
  constructor(public value: number) {}
  setValueAtTime(value: number, time: number) {
    this.events.push({ kind: 'set', value, time });
    return this;
  }
  linearRampToValueAtTime(value: number, time: number) {
    this.events.push({ kind: 'linear', value, time });
    return this;
  }
  cancelScheduledValues(time: number) {
    for (let i = this.events.length - 1; i >= 0; i--)
      if (this.events[i].time >= time) this.events.splice(i, 1);
    return this;
  }
  /** The value at a time: the last event before it, ramps interpolated. */
  valueAt(t: number): number {
    let prevTime = 0;
    let prevValue = this.value;
    const sorted = [...this.events].sort((a, b) => a.time - b.time);
    for (const e of sorted) {
      if (t < e.time) {
        if (e.kind === 'linear' && e.time > prevTime)
          return prevValue + ((e.value - prevValue) * (t - prevTime)) / (e.time - prevTime);
        return prevValue;
      }
      prevTime = e.time;
      prevValue = e.value;
    }
    return prevValue;
  }
}

export class FakeBuffer {
  readonly channels: Float32Array[];
  constructor(
    readonly numberOfChannels: number,
    readonly length: number,
    readonly sampleRate: number,
  ) {
    this.channels = Array.from({ length: numberOfChannels }, () => new Float32Array(length));
  }
  get duration() {
    return this.length / this.sampleRate;
  }
  getChannelData(c: number) {
    return this.channels[c];
  }
  copyToChannel(data: Float32Array, c: number) {
    this.channels[c].set(data.subarray(0, this.length));
  }
}

export abstract class FakeNode {
  readonly inputs: FakeNode[] = [];
  readonly outputs: (FakeNode | FakeParam)[] = [];
  private rendering = false;
  private cached: Signal | undefined;
  constructor(readonly context: FakeContextBase) {
    context.nodes.push(this);
  }
  connect<T extends FakeNode | FakeParam>(dest: T): T {
    this.outputs.push(dest);
    if (dest instanceof FakeNode) dest.inputs.push(this);
    else dest.modulators.push(this);
    return dest;
  }
  disconnect() {
    for (const d of this.outputs)
      if (d instanceof FakeNode) d.inputs.splice(d.inputs.indexOf(this), 1);
    this.outputs.length = 0;
  }
  output(frames: number, rate: number): Signal {
    if (this.cached) return this.cached;
    if (this.rendering) throw new Error('the fake context cannot render a feedback loop');
    this.rendering = true;
    this.cached = this.process(frames, rate);
    this.rendering = false;
    return this.cached;
  }
  protected mixInputs(frames: number, rate: number): Signal {
    const signals = this.inputs.map((n) => n.output(frames, rate));
    const channels = Math.max(1, ...signals.map((s) => s.length));
    const out = Array.from({ length: channels }, () => new Float32Array(frames));
    for (const s of signals)
      for (let c = 0; c < channels; c++) {
        const from = s[Math.min(c, s.length - 1)];
        const to = out[c];
        for (let i = 0; i < frames; i++) to[i] += from[i];
      }
    return out;
  }
  protected abstract process(frames: number, rate: number): Signal;
}

class FakeDestination extends FakeNode {
  protected process(frames: number, rate: number) {
    const mixed = this.mixInputs(frames, rate);
    return mixed.length === 1 ? [mixed[0], mixed[0].slice()] : mixed;
  }
}

export class FakeGain extends FakeNode {
  readonly gain = new FakeParam(1);
  protected process(frames: number, rate: number) {
    const out = this.mixInputs(frames, rate);
    const constant = this.gain.events.length === 0 ? this.gain.value : undefined;
    for (let i = 0; i < frames; i++) {
      const g = constant ?? this.gain.valueAt(i / rate);
      for (const c of out) c[i] *= g;
    }
    return out;
  }
}

export class FakeBiquad extends FakeNode {
  type: BiquadFilterType = 'lowpass';
  readonly frequency = new FakeParam(350);
  readonly Q = new FakeParam(1);
  readonly gain = new FakeParam(0);
  readonly detune = new FakeParam(0);
  protected process(frames: number, rate: number) {
    const out = this.mixInputs(frames, rate);
    if (this.type === 'allpass') return out;
    const band: BiquadBand = {
      type: this.type as BiquadBand['type'],
      frequency: this.frequency.valueAt(0),
      q: this.Q.valueAt(0),
      gain: this.gain.valueAt(0),
    };
    for (const c of out) biquadFilter(c, band, rate);
    return out;
  }
}

export class FakePanner extends FakeNode {
  readonly pan = new FakeParam(0);
  protected process(frames: number, rate: number) {
    const input = this.mixInputs(frames, rate);
    const l = new Float32Array(frames);
    const r = new Float32Array(frames);
    for (let i = 0; i < frames; i++) {
      const pan = Math.max(-1, Math.min(1, this.pan.valueAt(i / rate)));
      if (input.length === 1) {
        const x = ((pan + 1) / 2) * (Math.PI / 2);
        l[i] = input[0][i] * Math.cos(x);
        r[i] = input[0][i] * Math.sin(x);
      } else if (pan <= 0) {
        const x = (pan + 1) * (Math.PI / 2);
        l[i] = input[0][i] + input[1][i] * Math.cos(x);
        r[i] = input[1][i] * Math.sin(x);
      } else {
        const x = pan * (Math.PI / 2);
        l[i] = input[0][i] * Math.cos(x);
        r[i] = input[1][i] + input[0][i] * Math.sin(x);
      }
    }
    return [l, r];
  }
}

export class FakeDelay extends FakeNode {
  readonly delayTime = new FakeParam(0);
  protected process(frames: number, rate: number) {
    const input = this.mixInputs(frames, rate);
    const shift = Math.round(this.delayTime.valueAt(0) * rate);
    return input.map((c) => {
      const out = new Float32Array(frames);
      out.set(c.subarray(0, Math.max(0, frames - shift)), Math.min(frames, shift));
      return out;
    });
  }
}

export class FakeShaper extends FakeNode {
  curve: Float32Array | null = null;
  oversample: OverSampleType = 'none';
  protected process(frames: number, rate: number) {
    const out = this.mixInputs(frames, rate);
    const curve = this.curve;
    if (!curve || curve.length < 2) return out;
    for (const c of out)
      for (let i = 0; i < frames; i++) {
        const pos = ((Math.max(-1, Math.min(1, c[i])) + 1) / 2) * (curve.length - 1);
        const k = Math.min(curve.length - 2, Math.floor(pos));
        c[i] = curve[k] + (curve[k + 1] - curve[k]) * (pos - k);
      }
    return out;
  }
}

export class FakeCompressor extends FakeNode {
  readonly threshold = new FakeParam(-24);
  readonly ratio = new FakeParam(12);
  readonly knee = new FakeParam(30);
  readonly attack = new FakeParam(0.003);
  readonly release = new FakeParam(0.25);
  protected process(frames: number, rate: number) {
    return this.mixInputs(frames, rate);
  }
}

export class FakeOscillator extends FakeNode {
  readonly frequency = new FakeParam(440);
  readonly detune = new FakeParam(0);
  type: OscillatorType = 'sine';
  startedAt: number | undefined;
  start(when = 0) {
    this.startedAt = when;
  }
  stop() {}
  protected process(frames: number, rate: number) {
    const out = new Float32Array(frames);
    if (this.startedAt === undefined) return [out];
    for (let i = 0; i < frames; i++) {
      const t = i / rate - this.startedAt;
      if (t >= 0) out[i] = Math.sin(2 * Math.PI * this.frequency.value * t);
    }
    return [out];
  }
}

export class FakeConstantSource extends FakeNode {
  readonly offset = new FakeParam(1);
  startedAt: number | undefined;
  stoppedAt = Infinity;
  start(when = 0) {
    this.startedAt = when;
  }
  stop(when = 0) {
    this.stoppedAt = when;
  }
  protected process(frames: number, rate: number) {
    const out = new Float32Array(frames);
    if (this.startedAt === undefined) return [out];
    const first = Math.max(0, Math.ceil(this.startedAt * rate - 1e-9));
    const last = Math.min(frames, Math.ceil(this.stoppedAt * rate - 1e-9));
    for (let i = first; i < last; i++) out[i] = this.offset.value;
    return [out];
  }
}

export class FakeBufferSource extends FakeNode {
  buffer: FakeBuffer | null = null;
  readonly playbackRate = new FakeParam(1);
  readonly detune = new FakeParam(0);
  loop = false;
  loopStart = 0;
  loopEnd = 0;
  startedAt: number | undefined;
  startOffset = 0;
  stoppedAt = Infinity;
  onended: (() => void) | null = null;
  start(when = 0, offset = 0) {
    if (this.startedAt !== undefined) throw new Error('InvalidStateError: start called twice');
    this.startedAt = when;
    this.startOffset = offset;
  }
  stop(when = 0) {
    this.stoppedAt = when;
  }
  protected process(frames: number, rate: number) {
    const buffer = this.buffer;
    if (!buffer || this.startedAt === undefined) return [new Float32Array(frames)];
    const out = buffer.channels.map(() => new Float32Array(frames));
    const step = this.playbackRate.value * (buffer.sampleRate / rate);
    const first = Math.max(0, Math.ceil(this.startedAt * rate - 1e-9));
    const last = Math.min(frames, Math.ceil(this.stoppedAt * rate - 1e-9));
    const n = buffer.length;
    for (let i = first; i < last; i++) {
      let pos = this.startOffset * buffer.sampleRate + (i - this.startedAt * rate) * step;
      if (this.loop) pos %= n;
      else if (pos > n - 1) break;
      const k = Math.floor(pos);
      const frac = pos - k;
      const k1 = this.loop ? (k + 1) % n : Math.min(n - 1, k + 1);
      buffer.channels.forEach((c, ch) => (out[ch][i] = c[k] + (c[k1] - c[k]) * frac));
    }
    return out;
  }
}

export class FakeContextBase {
  readonly nodes: FakeNode[] = [];
  readonly destination: FakeNode;
  currentTime = 0;
  state: AudioContextState = 'running';
  constructor(readonly sampleRate: number) {
    this.destination = new FakeDestination(this);
  }
  createBuffer(channels: number, length: number, rate: number) {
    return new FakeBuffer(channels, length, rate);
  }
  createBufferSource() {
    return new FakeBufferSource(this);
  }
  createConstantSource() {
    return new FakeConstantSource(this);
  }
  createGain() {
    return new FakeGain(this);
  }
  createBiquadFilter() {
    return new FakeBiquad(this);
  }
  createStereoPanner() {
    return new FakePanner(this);
  }
  createDelay() {
    return new FakeDelay(this);
  }
  createWaveShaper() {
    return new FakeShaper(this);
  }
  createDynamicsCompressor() {
    return new FakeCompressor(this);
  }
  createOscillator() {
    return new FakeOscillator(this);
  }
  /** The buffer sources made so far, in order. */
  sources(): FakeBufferSource[] {
    return this.nodes.filter((n): n is FakeBufferSource => n instanceof FakeBufferSource);
  }
  /** As the context's type, for code written against Web Audio. */
  asContext<T = BaseAudioContext>(): T {
    return this as unknown as T;
  }
}

/** A real-time context whose clock the test moves. */
export class FakeAudioContext extends FakeContextBase {
  resumes = 0;
  constructor(sampleRate = 44100) {
    super(sampleRate);
  }
  async resume() {
    this.resumes++;
    this.state = 'running';
  }
  async suspend() {
    this.state = 'suspended';
  }
  async close() {
    this.state = 'closed';
  }
}

export class FakeOfflineContext extends FakeContextBase {
  constructor(
    readonly numberOfChannels: number,
    readonly length: number,
    sampleRate: number,
  ) {
    super(sampleRate);
  }
  async startRendering() {
    const out = this.destination.output(this.length, this.sampleRate);
    const buffer = new FakeBuffer(this.numberOfChannels, this.length, this.sampleRate);
    if (this.numberOfChannels === 1 && out.length === 2) {
      // Web Audio's speaker downmix of stereo to mono.
      const [l, r] = out;
      buffer.channels[0].set(l.map((v, i) => 0.5 * (v + r[i])));
    } else buffer.channels.forEach((c, i) => c.set(out[Math.min(i, out.length - 1)]));
    return buffer;
  }
}
