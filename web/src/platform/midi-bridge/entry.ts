// The web MIDI bridge script: the hosts run it at document start in the app's own top frame,
// before the page's own scripts, so `navigator.requestMIDIAccess` exists when they start.
import { detectTransport } from '../bridge';
import { installWebMidi, type MidiHost } from './webMidi';

if (window.top === window.self) {
  const transport = detectTransport();
  // Outside the native shell there is no plugin to speak to.
  if (transport.kind !== 'none') {
    installWebMidi(window as unknown as MidiHost & Record<string, unknown>, transport);
  }
}
