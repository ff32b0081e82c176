// Voices and the master effect as Web Audio nodes. The same builders serve the real-time
// player (the shared context) and offline renders, so what plays is what renders.
import {
  distortionCurve,
  effectParameters,
  type EffectParameters,
  type MasterEffect,
} from './masterEffect';
import type { VoicePlan } from './voicePlan';

const FILTER_Q = 0.7071;

export interface Bus {
  input: AudioNode;
  output: AudioNode;
}

export interface VoiceHandle {
  source: AudioBufferSourceNode;
  plan: VoicePlan;
}

function toBuffer(ctx: BaseAudioContext, plan: VoicePlan): AudioBuffer {
  const { audio } = plan;
  const buffer = ctx.createBuffer(audio.channels.length, audio.frameCount, audio.sampleRate);
  audio.channels.forEach((data, c) => buffer.copyToChannel(new Float32Array(data), c));
  return buffer;
}

const buffers = new WeakMap<BaseAudioContext, WeakMap<object, AudioBuffer>>();

function bufferFor(ctx: BaseAudioContext, plan: VoicePlan): AudioBuffer {
  let byAudio = buffers.get(ctx);
  if (!byAudio) buffers.set(ctx, (byAudio = new WeakMap()));
  let buffer = byAudio.get(plan.audio);
  if (!buffer) byAudio.set(plan.audio, (buffer = toBuffer(ctx, plan)));
  return buffer;
}

/**
 * One voice: source, low-pass, high-pass, gain, panner into the master bus, and from the
 * panner a send into the effect. `at` is the context time of the schedule's start. `holdChain`
 * keeps the chain in the graph that many seconds after the voice ends (offline renders).
 */
export function scheduleVoice(
  ctx: BaseAudioContext,
  plan: VoicePlan,
  at: number,
  master: AudioNode,
  effectInput: AudioNode | null,
  holdChain = 0,
): VoiceHandle {
  const source = ctx.createBufferSource();
  source.buffer = bufferFor(ctx, plan);
  source.playbackRate.value = plan.rate;
  source.loop = plan.loop;
  const lpf = ctx.createBiquadFilter();
  lpf.type = 'lowpass';
  lpf.Q.value = FILTER_Q;
  lpf.frequency.value = plan.lpf;
  const hpf = ctx.createBiquadFilter();
  hpf.type = 'highpass';
  hpf.Q.value = FILTER_Q;
  hpf.frequency.value = plan.hpf;
  const gain = ctx.createGain();
  const panner = ctx.createStereoPanner();
  panner.pan.value = plan.pan;
  source.connect(lpf).connect(hpf).connect(gain).connect(panner).connect(master);
  let send: GainNode | null = null;
  if (effectInput) {
    send = ctx.createGain();
    send.gain.value = plan.send;
    panner.connect(send).connect(effectInput);
  }

  const start = at + plan.start;
  const stop = at + plan.stop;
  const level = plan.gain * plan.level;
  if (plan.attack > 0) {
    gain.gain.setValueAtTime(0, start);
    gain.gain.linearRampToValueAtTime(level, start + plan.attack);
  } else gain.gain.setValueAtTime(level, start);
  for (const change of plan.changes) {
    const t = at + change.time;
    if (change.target === 'lpf') lpf.frequency.setValueAtTime(change.value, t);
    else if (change.target === 'hpf') hpf.frequency.setValueAtTime(change.value, t);
    else if (change.target === 'pan') panner.pan.setValueAtTime(change.value, t);
    else if (change.target === 'level') gain.gain.setValueAtTime(plan.gain * change.value, t);
    else if (send) send.gain.setValueAtTime(change.value, t);
  }
  if (plan.release > 0 && stop - plan.release > start) {
    gain.gain.setValueAtTime(level, stop - plan.release);
    gain.gain.linearRampToValueAtTime(0, stop);
  }
  source.start(Math.max(0, start), plan.offset);
  source.stop(Math.max(start, stop));
  if (holdChain > 0) {
    // Chromium takes a finished source's chain out of the graph at a moment its main thread
    // picks, and the effect's tail came out differently from one render to the next (stems
    // under the chorus or the phaser did not add up to their mix). A silent source keeps the
    // chain in until well after the voice has rung out.
    const hold = ctx.createConstantSource();
    hold.offset.value = 0;
    hold.connect(lpf);
    hold.start(Math.max(0, start));
    hold.stop(Math.max(start, stop) + holdChain);
  }
  return { source, plan };
}

function delayWithFeedback(ctx: BaseAudioContext, seconds: number, feedback: number, max = 2): Bus {
  const input = ctx.createGain();
  const delay = ctx.createDelay(max);
  delay.delayTime.value = seconds;
  const fb = ctx.createGain();
  fb.gain.value = feedback;
  input.connect(delay);
  delay.connect(fb).connect(delay);
  return { input, output: delay };
}

function modulated(ctx: BaseAudioContext, param: AudioParam, rate: number, depth: number) {
  const lfo = ctx.createOscillator();
  lfo.frequency.value = rate;
  const amount = ctx.createGain();
  amount.gain.value = depth;
  lfo.connect(amount).connect(param);
  lfo.start();
}

function buildParameters(ctx: BaseAudioContext, p: EffectParameters): Bus | null {
  switch (p.kind) {
    case 'off':
      return null;
    case 'delay':
      return delayWithFeedback(ctx, p.delay, p.feedback);
    case 'reverb': {
      const input = ctx.createGain();
      const pre = ctx.createDelay(1);
      pre.delayTime.value = p.preDelay;
      input.connect(pre);
      const sum = ctx.createGain();
      sum.gain.value = p.combMix;
      for (const seconds of p.combDelays) {
        const comb = ctx.createDelay(1);
        comb.delayTime.value = seconds;
        const damp = ctx.createBiquadFilter();
        damp.type = 'lowpass';
        damp.frequency.value = p.dampCutoff;
        damp.Q.value = p.dampQ;
        const fb = ctx.createGain();
        fb.gain.value = p.combFeedback;
        pre.connect(comb);
        comb.connect(damp).connect(fb).connect(comb);
        comb.connect(sum);
      }
      let tail: AudioNode = sum;
      for (const stage of p.allPass) tail = allPassStage(ctx, tail, stage.delay, stage.gain);
      const final = ctx.createBiquadFilter();
      final.type = 'lowpass';
      final.frequency.value = p.finalCutoff;
      final.Q.value = p.finalQ;
      tail.connect(final);
      return { input, output: final };
    }
    case 'distortion': {
      const input = ctx.createGain();
      input.gain.value = p.inputGain;
      const shaper = ctx.createWaveShaper();
      shaper.curve = distortionCurve(p.drive, p.curvePoints) as Float32Array<ArrayBuffer>;
      shaper.oversample = p.oversample;
      const filter = ctx.createBiquadFilter();
      filter.type = 'lowpass';
      filter.frequency.value = p.cutoff;
      filter.Q.value = p.q;
      const out = ctx.createGain();
      out.gain.value = p.outputGain;
      input.connect(shaper).connect(filter).connect(out);
      return { input, output: out };
    }
    case 'modDelay': {
      const bus = delayWithFeedback(ctx, p.delay, p.feedback, 1);
      modulated(ctx, (bus.output as DelayNode).delayTime, p.rate, p.depth);
      return bus;
    }
    case 'filter': {
      const filter = ctx.createBiquadFilter();
      filter.type = 'lowpass';
      filter.frequency.value = p.cutoff;
      filter.Q.value = p.q;
      return { input: filter, output: filter };
    }
    case 'compressor': {
      const comp = ctx.createDynamicsCompressor();
      comp.threshold.value = p.threshold;
      comp.ratio.value = p.ratio;
      comp.knee.value = p.knee;
      comp.attack.value = p.attack;
      comp.release.value = p.release;
      const out = ctx.createGain();
      out.gain.value = p.makeUp;
      comp.connect(out);
      return { input: comp, output: out };
    }
    case 'phaser': {
      const input = ctx.createGain();
      const fb = ctx.createGain();
      fb.gain.value = p.feedback;
      let tail: AudioNode = input;
      for (const stage of p.stages) {
        const ap = ctx.createBiquadFilter();
        ap.type = 'allpass';
        ap.frequency.value = stage.frequency;
        modulated(ctx, ap.frequency, p.rate, stage.depth);
        tail = tail.connect(ap);
      }
      tail.connect(fb).connect(input);
      return { input, output: tail };
    }
  }
}

/**
 * y = -g·x + x[n-d] + g·y[n-d], as w = x + g·w[n-d] held in the delay and
 * y = -g·x + (1 - g²)·w[n-d]. The loop closes on the delay itself: Chromium renders a loop
 * that returns into a gain ahead of the delay differently from one render to the next, so
 * stems with the reverb did not add up to their mix.
 */
function allPassStage(ctx: BaseAudioContext, from: AudioNode, seconds: number, g: number) {
  const delay = ctx.createDelay(1);
  delay.delayTime.value = seconds;
  const fb = ctx.createGain();
  fb.gain.value = g;
  from.connect(delay);
  delay.connect(fb).connect(delay);
  const direct = ctx.createGain();
  direct.gain.value = -g;
  const delayed = ctx.createGain();
  delayed.gain.value = 1 - g * g;
  const out = ctx.createGain();
  from.connect(direct).connect(out);
  delay.connect(delayed).connect(out);
  return out;
}

/** The master effect's graph, or null for OFF. */
export function buildEffect(
  ctx: BaseAudioContext,
  effect: MasterEffect,
  model?: string,
): Bus | null {
  return buildParameters(ctx, effectParameters(effect.type, effect.x, effect.y, model));
}
