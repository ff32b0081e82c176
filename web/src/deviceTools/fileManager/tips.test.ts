// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { FILE_MANAGER_TIPS, playbackLocationTip, usageOptionTip } from './tips';

describe('the File Manager tips', () => {
  it.each([
    ['Computer', 'your computer speakers'],
    ['This Phone', "your phone's speaker"],
    ['This Device', "this device's speakers"],
  ] as const)('names %s and its speakers in the playback tip', (place, speakers) => {
    expect(playbackLocationTip(place)).toEqual({
      title: 'Playback Location',
      description: `Choose where to preview samples. "Device" plays through the device speaker. "${place}" downloads the sample and plays through ${speakers}.`,
    });
  });

  it.each([
    [undefined, FILE_MANAGER_TIPS.protect.description],
    [
      'Available once the project list has been read from your EP.',
      'Available once the project list has been read from your EP.',
    ],
    ['No projects on your EP use samples yet.', 'No projects on your EP use samples yet.'],
  ])('a usage option off for %j tells why instead of what it does', (reason, text) => {
    expect(usageOptionTip(FILE_MANAGER_TIPS.protect, reason)).toEqual({
      title: 'Protect Project Samples',
      description: text,
    });
  });
});
