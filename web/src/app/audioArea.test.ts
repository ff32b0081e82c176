import { afterEach, expect, it, vi } from 'vitest';
import { currentNoteNaming, resetNoteNamingForTests } from '../audio/noteNames';
import type { AudioContextManager } from '../audio';
import { settingsServices } from '../pages/settings/settingsServices';
import { installAudioArea } from './audioArea';
import { startupSlots } from './slots';

const defaults = { ...settingsServices };
const defaultUnlocked = startupSlots.audioContextUnlocked;

afterEach(() => {
  Object.assign(settingsServices, defaults);
  startupSlots.audioContextUnlocked = defaultUnlocked;
  resetNoteNamingForTests();
  localStorage.clear();
});

it('hands the unlocked context, the output choice and the note naming to their services', async () => {
  const manager = {
    setUnlockedContext: vi.fn(),
    setOutputDevice: vi.fn(async () => false),
    isOutputDeviceSelectionSupported: () => false,
  } as unknown as AudioContextManager;
  installAudioArea(manager);
  const ctx = {} as AudioContext;
  startupSlots.audioContextUnlocked(ctx);
  expect(manager.setUnlockedContext).toHaveBeenCalledWith(ctx);
  expect(await settingsServices.switchAudioOutput('usb-1')).toBe(false);
  expect(manager.setOutputDevice).toHaveBeenCalledWith('usb-1');
  // Settings offers an output choice only where the context can honour one.
  expect(settingsServices.outputSelectionSupported()).toBe(false);
  settingsServices.setNoteMapping('C3');
  expect(currentNoteNaming()).toBe('C3');
});
