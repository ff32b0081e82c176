// @vitest-environment node
import { describe, expect, it } from 'vitest';
import {
  bookedByAnotherTransfer,
  checkDeviceSpace,
  deviceSpaceMessage,
  deviceSpaceNotice,
  deviceSpaceUsageLine,
} from './deviceSpace';

const NB = '\u00a0';

describe('the device space check', () => {
  it.each([
    [[100, 1000], { status: 'fits', neededBytes: 100, freeBytes: 1000, spareBytes: 900 }],
    [[100.2, 1000.9, 0.5], { status: 'fits', neededBytes: 101, freeBytes: 999, spareBytes: 898 }],
    [
      [15_000_000, 30_000_000, 20_000_000],
      {
        status: 'doesNotFit',
        neededBytes: 15_000_000,
        requiredBytes: 15_000_000,
        freeBytes: 10_000_000,
        shortByBytes: 5_000_000,
        reservedBytes: 20_000_000,
        deviceFreeBytes: 30_000_000,
      },
    ],
    [
      [10, 5],
      { status: 'doesNotFit', neededBytes: 10, requiredBytes: 10, freeBytes: 5, shortByBytes: 5 },
    ],
    [
      [10, 5, 9],
      {
        status: 'doesNotFit',
        neededBytes: 10,
        requiredBytes: 10,
        freeBytes: 0,
        shortByBytes: 10,
        reservedBytes: 9,
        deviceFreeBytes: 5,
      },
    ],
    [[10, undefined], { status: 'unknown', reason: 'freeSpaceUnknown', neededBytes: 10 }],
    [[10, null, 3], { status: 'unknown', reason: 'freeSpaceUnknown', neededBytes: 10 }],
    [[-1, 10], { status: 'unknown', reason: 'invalidInput', neededBytes: 0 }],
    [[NaN, 10], { status: 'unknown', reason: 'invalidInput', neededBytes: 0 }],
    [[2 ** 53, 10], { status: 'unknown', reason: 'invalidInput', neededBytes: 0 }],
    [[10, Infinity], { status: 'unknown', reason: 'invalidInput', neededBytes: 10 }],
    [[10, 100, -5], { status: 'unknown', reason: 'invalidInput', neededBytes: 10 }],
  ] as const)('checks %j', (args, expected) => {
    const [needed, free, reserved] = args as readonly [number, number?, number?];
    expect(checkDeviceSpace(needed, free, reserved)).toEqual(expected);
  });

  it('words a write that does not fit', () => {
    const check = checkDeviceSpace(12_345_678, 5_000_000);
    expect(deviceSpaceMessage(check)).toBe(
      `This needs 12.4${NB}MB but only 5${NB}MB is free on the device. Nothing was sent. Free up 7.4${NB}MB and try again.`,
    );
    expect(deviceSpaceNotice(check, 'EP-133 K.O. II', 'Remove a project first.')).toEqual({
      title: 'Not Enough Space',
      color: 'red',
      role: 'alert',
      message: `This needs 12.4${NB}MB but only 5${NB}MB is free on the EP-133${NB}K.O.${NB}II. Nothing was sent. Free up 7.4${NB}MB and try again. Remove a project first.`,
    });
  });

  it('says another transfer holds the space when the write would fit without it', () => {
    const check = checkDeviceSpace(15_000_000, 30_000_000, 20_000_000);
    expect(bookedByAnotherTransfer(check)).toBe(true);
    expect(deviceSpaceNotice(check)).toEqual({
      title: 'Another Transfer Is Running',
      color: 'yellow',
      role: 'status',
      message: `Another transfer is using 20${NB}MB of the device's space. Nothing was sent. Try again when it finishes.`,
    });
    expect(bookedByAnotherTransfer(checkDeviceSpace(40_000_000, 30_000_000, 20_000_000))).toBe(
      false,
    );
  });

  it.each([
    [999, 998, `999${NB}B`, `1${NB}B`],
    [999_500, 0, `1${NB}MB`, `1${NB}MB`],
    [150_001, 100, `151${NB}KB`, `151${NB}KB`],
    [12_345, 2_000, `12.4${NB}KB`, `10.4${NB}KB`],
  ])('rounds %d needed of %d free to the display grid', (needed, free, need, toFree) => {
    const message = deviceSpaceMessage(checkDeviceSpace(needed, free))!;
    expect(message).toContain(`This needs ${need} but`);
    expect(message).toContain(`Free up ${toFree} and`);
  });

  it('gives nothing to say for a write that fits, except the usage line', () => {
    const check = checkDeviceSpace(12_345_678, 40_000_000);
    expect(deviceSpaceMessage(check)).toBeUndefined();
    expect(deviceSpaceUsageLine(check)).toBe('Uses 12.3 MB of 40 MB free');
    expect(deviceSpaceUsageLine(checkDeviceSpace(1, 0))).toBeUndefined();
  });
});
