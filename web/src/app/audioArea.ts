// Plugs the shared audio context and the note naming into the frame: the context the first
// gesture unlocked is the one every page plays through, Escape stops every playback, and
// Settings' output and naming choices reach the services that hold them.
import {
  audioContextManager,
  stopAllPlayback,
  type AudioContextManager,
  type ManagedContext,
} from '../audio';
import { setNoteNaming } from '../audio/noteNames';
import { settingsServices } from '../pages/settings/settingsServices';
import { startupSlots } from './slots';

export function installAudioArea(manager: AudioContextManager = audioContextManager()): void {
  startupSlots.audioContextUnlocked = (ctx) =>
    manager.setUnlockedContext(ctx as unknown as ManagedContext);
  settingsServices.switchAudioOutput = (deviceId) => manager.setOutputDevice(deviceId);
  settingsServices.outputSelectionSupported = () => manager.isOutputDeviceSelectionSupported();
  settingsServices.setNoteMapping = (naming) => setNoteNaming(naming);
  // Escape stops every playback the interface started.
  startupSlots.stopAllPlayback = stopAllPlayback;
}
