// The Device Info page's fixed words.
import { DEVICE_MAKER } from '../../deviceTools/firmware';

/** The maker's web update tool, opened in the user's browser. */
export const UPDATE_TOOL = `${DEVICE_MAKER}/apps/update`;

export const chooseDeviceLabel = (n: number) => `Choose Device · ${n} devices`;

const EP136_TIP =
  'The EP-136 is a USB audio interface and mixer, not a sampler, so it has no files or projects to manage here. Connect your EP-133, EP-40 or EP-1320 alongside it and it shows up as usual.';
const OTHER_TIP =
  'Kestrin manages the EP-133, EP-40 and EP-1320. Other EP devices are listed here so you can see they are connected.';

export function otherDeviceLine(model: string): { text: string; tip: string; title: string } {
  return /ep-?136/i.test(model)
    ? {
        text: 'EP-136 connected: used as your audio interface',
        tip: EP136_TIP,
        title: 'EP-136 Sidekick',
      }
    : {
        text: `${model} connected: Kestrin doesn't manage this device`,
        tip: OTHER_TIP,
        title: 'Other EP Device',
      };
}

/** What to check when no EP shows up, for the desktop program or a browser. */
export function connectChecks(nativeShell: boolean): string[] {
  return [
    'Switch your EP on.',
    'Use a USB-C cable that carries data. Some cables only charge.',
    ...(nativeShell ? [] : ['Allow MIDI access if your browser asks.']),
    'Still nothing? Unplug the cable and plug it back in.',
  ];
}
