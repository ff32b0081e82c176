// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { classifyDeviceError, formatDeviceError } from './deviceStatus';
import { encodeUtf8 } from './sysex';

const reply = (status: number, text = '') => Uint8Array.from([5, status, ...encodeUtf8(text), 0]);

describe('classifyDeviceError', () => {
  it('passes status 0, with or without trailing text', () => {
    expect(classifyDeviceError(reply(0))).toBeNull();
    expect(classifyDeviceError(reply(0, 'all good'))).toBeNull();
  });

  it('reads a reply shorter than 2 bytes as an empty response with status 255', () => {
    expect(classifyDeviceError(Uint8Array.of(5))).toMatchObject({
      status: 255,
      rawString: '',
      message: 'Device returned an empty response.',
      hint: 'Check the USB connection and try again.',
    });
  });

  it.each([
    [
      'offset not supported for raw',
      'This slot stores raw PCM and only supports reads from offset 0.',
      false,
      false,
    ],
    [
      'sample load failed',
      'The device could not load this sample into its audio engine.',
      true,
      false,
    ],
    ['failed to delete', 'The device refused to delete this slot.', false, false],
    ['not initialized', 'A file session was not started before this write.', false, false],
    ['unknown playmode (loop)', 'This device does not support that playback mode.', false, true],
    ['unknown command', 'The device firmware did not recognise that command.', false, false],
    ['invalid file id', 'The device does not have a file at that ID.', false, false],
    ['invalid id', 'The device does not have a file at that ID.', false, false],
    ['invalid area', 'That operation is not allowed in this location.', false, false],
    ['invalid offset', 'The byte offset for this transfer was outside the file.', false, false],
    [
      'range error (sound.pan)',
      'A sound setting is outside the range this device accepts.',
      false,
      true,
    ],
    [
      'metadata setting not supported for this id',
      "The device didn't take one of this sample's settings.",
      false,
      true,
    ],
    ['invalid length', "The sample's settings were too long for the device.", false, true],
    [
      'value out of range (crc)',
      'The metadata payload contains a value the device does not accept.',
      false,
      true,
    ],
  ])('"%s" reads as "%s"', (text, message, requiresPowerCycle, refusesValue) => {
    expect(classifyDeviceError(reply(3, `  ${text} `))).toMatchObject({
      status: 3,
      rawString: text,
      message,
      requiresPowerCycle,
      refusesValue,
    });
  });

  it('falls back to the device text, or to the status in hexadecimal without one', () => {
    const withText = classifyDeviceError(reply(2, 'flash busy'))!;
    expect(withText.message).toBe('Device error: flash busy');
    expect(withText.hint).toBe(
      'Try the operation again. If it keeps failing, reconnect or power cycle the device.',
    );
    expect(classifyDeviceError(Uint8Array.of(5, 1))!.message).toBe('Device returned status 0x01.');
    expect(classifyDeviceError(Uint8Array.of(5, 0xab))!.message).toBe(
      'Device returned status 0xab.',
    );
  });

  it('formats message, hint, the power-cycle note and the device text joined by two spaces', () => {
    const info = classifyDeviceError(reply(1, 'sample load failed'))!;
    expect(formatDeviceError(info)).toBe(
      'The device could not load this sample into its audio engine.  Power cycle the device and try again. The device may be in a wedged state.  Power cycle recommended.  (device: "sample load failed")',
    );
    expect(formatDeviceError(classifyDeviceError(Uint8Array.of(5, 1))!)).toBe(
      'Device returned status 0x01.  Try the operation again. If it keeps failing, reconnect or power cycle the device.',
    );
  });
});
