// Test page of the Auto-Sampler end-to-end tests: the page itself, unchanged, on the headless
// host's origin. A simulated MIDI access stands in for web MIDI, and a small synth behind its
// output plays into the stream the page records: each note starts with a 150 ms burst at full
// scale (the attack) and then holds at a fifth of it, so a lost attack shows in the files.
// With `?native=1` the page takes the desktop window's road instead: its bridge reports the
// desktop (the calls still go to the headless host), so it records through the capture plugin
// from whatever input the host has, and the synth plays nowhere.
import './nodeEnv';
import { MantineProvider } from '@mantine/core';
import { ModalsProvider } from '@mantine/modals';
import { Notifications } from '@mantine/notifications';
import { createRoot } from 'react-dom/client';
import { MemoryRouter, Route, Routes } from 'react-router-dom';
import { AutoSamplerView } from '../../src/pages/auto-sampler/AutoSamplerView';
import { detectTransport, invoke, setBridgeTransport } from '../../src/platform/bridge';
import { createEditorStore } from '../../src/sampleEditor/editorStore';
import { MultisampleProvider } from '../../src/sampleEditor/MultisampleContext';
import { SimulatedMidiAccess } from '../../test-support/sampler';

const native = new URLSearchParams(location.search).get('native') === '1';
if (native) setBridgeTransport({ ...detectTransport(), kind: 'desktop' });

const access = new SimulatedMidiAccess();
Object.defineProperty(navigator, 'requestMIDIAccess', {
  configurable: true,
  value: (options?: { sysex?: boolean }) => access.requestMIDIAccess(options),
});

const ctx = new AudioContext({ sampleRate: 48000 });
const bus = ctx.createGain();
// A real input never stops delivering frames; an idle graph here would, and the engine's media
// recorder reports its start only once frames arrive.
const floor = ctx.createConstantSource();
floor.offset.value = 0;
floor.connect(bus);
floor.start();
const voices = new Map<number, { osc: OscillatorNode; gain: GainNode }>();
const heard: string[] = [];

function noteOn(note: number) {
  const t = ctx.currentTime;
  const osc = ctx.createOscillator();
  osc.frequency.value = 440 * 2 ** ((note - 69) / 12);
  const gain = ctx.createGain();
  gain.gain.setValueAtTime(1, t);
  // Long enough that a loaded machine's late capture start still keeps part of it.
  gain.gain.setValueAtTime(0.2, t + 0.15);
  osc.connect(gain).connect(bus);
  osc.start(t);
  voices.set(note, { osc, gain });
}

function noteOff(note: number) {
  const v = voices.get(note);
  if (!v) return;
  v.osc.stop();
  v.gain.disconnect();
  voices.delete(note);
}

const device = access.plug(null, {
  name: 'Test Synth',
  outputId: 'synth-out',
  inputId: 'synth-in',
});
device.output.target = (data) => {
  const [status, note, velocity] = [...data];
  const on = (status & 0xf0) === 0x90 && velocity > 0;
  heard.push(`${on ? 'on' : 'off'}:${note}`);
  if (on) noteOn(note);
  else noteOff(note);
};

// The page asks for the fake capture device by its id; it gets the synth's output instead,
// a fresh stream each time (the page stops the tracks it is given).
const media = navigator.mediaDevices;
const realGetUserMedia = media.getUserMedia.bind(media);
if (!native)
  media.getUserMedia = async (constraints) => {
    const real = await realGetUserMedia(constraints);
    for (const t of real.getTracks()) t.stop();
    await ctx.resume();
    const destination = ctx.createMediaStreamDestination();
    bus.connect(destination);
    return destination.stream;
  };

// The Sample Editor's document, read back by the test once the samples are handed over.
const editor = createEditorStore({
  persistence: { saveCurrentSession: async () => true },
  recoveryPending: () => false,
});
const editorFiles = () =>
  editor.get().doc.multisampleFiles.map((e) => ({ name: e.name, rootNote: e.rootNote }));

(window as unknown as Record<string, unknown>).autoSamplerTest = {
  invoke,
  heard,
  editorFiles,
  editorMode: () => editor.get().doc.mode,
  mount() {
    createRoot(document.getElementById('root')!).render(
      <MantineProvider>
        <ModalsProvider>
          <Notifications />
          <MultisampleProvider store={editor}>
            <MemoryRouter>
              <Routes>
                <Route path="/" element={<AutoSamplerView getPlatform={async () => 'linux'} />} />
                <Route path="/sample-editor" element={<p>Sample Editor opened</p>} />
              </Routes>
            </MemoryRouter>
          </MultisampleProvider>
        </ModalsProvider>
      </MantineProvider>,
    );
  },
};
document.getElementById('status')!.textContent = 'ready';
