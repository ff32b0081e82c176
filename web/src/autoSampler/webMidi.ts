// Notes to a chosen MIDI output over the standard web MIDI interface: starting it, the outputs it
// lists as they come and go, and note-on and note-off sends that say whether an output took them.
import { errorMessage } from '../platform/errors';
import { valueStore, type ValueStore } from '../platform/valueStore';
import {
  navigatorMidiAccess,
  type MidiAccessLike,
  type MidiOutputLike,
  type RequestMidiAccess,
} from '../sampler/midiTypes';

export interface MidiDevice {
  id: string;
  name: string;
  type: 'input' | 'output';
}

export interface WebMidiState {
  isSupported: boolean;
  isInitialized: boolean;
  devices: MidiDevice[];
  isConnecting: boolean;
  error: string | null;
}

const clampByte = (v: number, hi: number) => Math.max(0, Math.min(hi, Math.round(v)));

export class WebMidi {
  readonly state: ValueStore<WebMidiState>;
  private access: MidiAccessLike | null = null;
  private readonly onState = () => this.readDevices();

  constructor(private readonly request: RequestMidiAccess | null = navigatorMidiAccess()) {
    this.state = valueStore<WebMidiState>({
      isSupported: request !== null,
      isInitialized: false,
      devices: [],
      isConnecting: false,
      error: null,
    });
  }

  private patch(p: Partial<WebMidiState>) {
    this.state.set({ ...this.state.get(), ...p });
  }

  /** True once web MIDI runs, with System Exclusive access. */
  async initialize(): Promise<boolean> {
    if (this.access) return true;
    if (!this.request) {
      this.patch({ error: 'Web MIDI is not available here' });
      return false;
    }
    this.patch({ isConnecting: true, error: null });
    try {
      const access = await this.request({ sysex: true });
      this.access = access;
      access.addEventListener('statechange', this.onState);
      this.patch({ isInitialized: true, isConnecting: false });
      this.readDevices();
      return true;
    } catch (e) {
      this.patch({ isConnecting: false, isInitialized: false, error: errorMessage(e) });
      return false;
    }
  }

  /** Reads the ports again; with force (or when none are seen) web MIDI is started anew. */
  async refreshDevices(force = false): Promise<void> {
    if (this.access && (force || this.state.get().devices.length === 0)) {
      this.dispose();
      await this.initialize();
      return;
    }
    this.readDevices();
  }

  private readDevices() {
    const a = this.access;
    if (!a) return;
    const devices: MidiDevice[] = [];
    for (const p of a.inputs.values())
      if (p.state !== 'disconnected')
        devices.push({ id: p.id, name: p.name ?? p.id, type: 'input' });
    for (const p of a.outputs.values())
      if (p.state !== 'disconnected')
        devices.push({ id: p.id, name: p.name ?? p.id, type: 'output' });
    this.patch({ devices });
  }

  outputs(): MidiDevice[] {
    return this.state.get().devices.filter((d) => d.type === 'output');
  }

  private targets(outputId?: string | null): MidiOutputLike[] {
    const a = this.access;
    if (!a) return [];
    if (outputId) {
      const o = a.outputs.get(outputId);
      return o && o.state !== 'disconnected' ? [o] : [];
    }
    return [...a.outputs.values()].filter((o) => o.state !== 'disconnected');
  }

  private send(bytes: number[], outputId?: string | null): boolean {
    const outs = this.targets(outputId);
    for (const o of outs) o.send(bytes);
    return outs.length > 0;
  }

  /** To that output (every output without an id); false when no output took it. */
  sendNoteOn(note: number, velocity = 127, channel = 1, outputId?: string | null): boolean {
    const status = 0x90 | (clampByte(channel - 1, 15) & 0x0f);
    return this.send([status, clampByte(note, 127), clampByte(velocity, 127)], outputId);
  }

  sendNoteOff(note: number, velocity = 0, channel = 1, outputId?: string | null): boolean {
    const status = 0x80 | (clampByte(channel - 1, 15) & 0x0f);
    return this.send([status, clampByte(note, 127), clampByte(velocity, 127)], outputId);
  }

  dispose(): void {
    this.access?.removeEventListener('statechange', this.onState);
    this.access = null;
    this.patch({ isInitialized: false, devices: [] });
  }
}
