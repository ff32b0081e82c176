// @vitest-environment node
import { describe, expect, it } from 'vitest';
import {
  initialDeviceState,
  type DeviceConnectionState,
} from '../../sampler/deviceConnectionController';
import {
  SecondDeviceTip,
  chipStatus,
  headerDevices,
  menuLabel,
  shrunkChipForm,
  spokenLabel,
  storageMeter,
} from './headerStatus';

const MIB = 1024 * 1024;

function connected(p: Partial<DeviceConnectionState> = {}): DeviceConnectionState {
  return {
    ...initialDeviceState(),
    isInitialized: true,
    isConnected: true,
    currentDevice: {
      id: 'a',
      name: 'EP-133',
      manufacturer: 'TE',
      product: 'EP-133',
      serial: 'K1234abcd',
    },
    ...p,
  };
}

describe('the storage meter', () => {
  it.each([
    {
      case: 'an EP-133 on 1.0.4 without a reported capacity',
      state: connected({
        currentDevice: {
          id: 'a',
          name: 'EP-133',
          manufacturer: 'TE',
          product: 'EP-133',
          os_version: '1.0.4',
        },
        storageUsed: 60 * MIB,
      }),
      capacity: 120 * MIB,
      percent: '50%',
      word: null,
      colour: 'primary',
      last: 'Total is an estimate: EP-133 units have 64 MB or 128 MB.',
    },
    {
      case: 'an EP-40 on 1.0.10 without a reported capacity',
      state: connected({
        currentDevice: {
          id: 'a',
          name: 'EP-40',
          manufacturer: 'TE',
          product: 'EP-40',
          os_version: '1.0.10',
        },
        storageUsed: 0,
      }),
      capacity: 122 * MIB,
      percent: '0%',
      word: null,
      colour: 'primary',
      last: 'Total is an estimate until the device reports it.',
    },
    {
      case: '76 % used',
      state: connected({
        storageCapacity: 100 * MIB,
        storageUsed: 76 * MIB,
        storageFree: 24 * MIB,
      }),
      capacity: 100 * MIB,
      percent: '76%',
      word: 'Low',
      colour: 'yellow',
      last: 'Free: 24.0 MB',
    },
    {
      case: '95 % used',
      state: connected({ storageCapacity: 100 * MIB, storageUsed: 95 * MIB }),
      capacity: 100 * MIB,
      percent: '95%',
      word: 'Critical',
      colour: 'red',
      last: 'Free: 5.0 MB',
    },
  ])('$case', ({ state, capacity, percent, word, colour, last }) => {
    const m = storageMeter(state);
    expect(m.capacity).toBe(capacity);
    expect(m.percentText).toBe(percent);
    expect(m.word).toBe(word);
    expect(m.colour).toBe(colour);
    expect(m.tooltip.at(-1)).toBe(last);
    expect(m.ariaLabel).toBe(`Storage usage: ${percent}${word ? ` - ${word}` : ''}`);
  });

  it('waits for the figures before it shows them', () => {
    const m = storageMeter(connected());
    expect(m.countText).toBe('... / 999');
    expect(m.percentText).toBe('...');
    expect(m.tooltip).toEqual(['Loading storage info...']);
  });
});

describe('the connection chip', () => {
  const look = {
    serialOfPort: (id: string) => (id === 'b' ? 'RDM0000wxyz' : null),
    nickname: () => null,
  };

  it('lists the current EP first and labels each by model and the end of its serial', () => {
    const state = connected({
      currentDevice: { id: 'b', name: 'EP-40', manufacturer: 'TE', serial: 'RDM0000wxyz' },
      availableDevices: [
        { id: 'a', name: 'EP-40', manufacturer: 'TE' },
        { id: 'b', name: 'EP-40', manufacturer: 'TE' },
      ],
    });
    const devices = headerDevices(state, state.availableDevices, {
      ...look,
      serialOfPort: (id) => (id === 'a' ? 'RDM1111abcd' : null),
    });
    expect(devices.map(menuLabel)).toEqual(['EP-40 · WXYZ', 'EP-40 · ABCD']);
    expect(spokenLabel(chipStatus(state), devices)).toBe(
      'EP-40, connected, 1 of 2 EPs. Choose Device',
    );
  });

  it.each([
    { case: 'nothing listed', state: { ...initialDeviceState() }, label: 'No EP. Choose Device' },
    {
      case: 'listed but none in use',
      state: {
        ...initialDeviceState(),
        availableDevices: [{ id: 'a', name: 'EP-133', manufacturer: 'TE' }],
      },
      label: 'No EP in use, 1 EP. Choose Device',
    },
    {
      case: 'the demo',
      state: connected({
        isMockMode: true,
        currentDevice: {
          id: 'mock-ep40-demo',
          name: 'EP-40 Riddim',
          manufacturer: 'TE',
          serial: 'EP40DEMO',
        },
      }),
      label: 'Demo, demo device. Choose Device',
    },
    {
      case: 'a held EP',
      state: {
        ...initialDeviceState(),
        restartHold: { deviceId: 'a', deviceName: 'EP-133', message: 'x' },
      },
      label: 'EP-133, needs restart. Choose Device',
    },
  ])('speaks $case', ({ state, label }) => {
    const devices = headerDevices(state, state.availableDevices, look);
    expect(spokenLabel(chipStatus(state), devices)).toBe(label);
  });
});

describe('the second-device tip', () => {
  const dev = (id: string, current = false, nickname: string | null = null) => ({
    id,
    model: 'EP-40',
    serial: null,
    nickname,
    notResponding: false,
    connecting: false,
    current,
  });
  const quiet = { watching: true, blocked: false, shownBefore: false };

  it('waits for a quiet moment, then shows once with both names', () => {
    const tip = new SecondDeviceTip();
    expect(tip.step([dev('a', true)], quiet).kind).toBe('none');
    expect(
      tip.step([dev('a', true), dev('b', false, 'Studio')], { ...quiet, blocked: true }).kind,
    ).toBe('none');
    const shown = tip.step([dev('a', true), dev('b', false, 'Studio')], quiet);
    expect(shown).toEqual({
      kind: 'show',
      announce:
        "Studio is plugged in. You're still using the EP-40. Choose which EP to use here, any time.",
      tip: {
        title: '2 EPs Connected',
        text: "Studio is plugged in. You're still using the EP-40. Choose which EP to use here, any time.",
        keep: 'Keep EP-40',
        switchTo: 'Switch to Studio',
        otherId: 'b',
      },
    });
    expect(tip.step([dev('a', true)], quiet).kind).toBe('close');
  });

  it('only rings the count on a computer that has shown it before', () => {
    const tip = new SecondDeviceTip();
    tip.step([dev('a', true)], { ...quiet, shownBefore: true });
    expect(tip.step([dev('a', true), dev('b')], { ...quiet, shownBefore: true })).toEqual({
      kind: 'ring',
      announce: '2 EPs connected.',
    });
  });
});

describe('the chip in a narrow header', () => {
  it.each([
    { form: 'name', overflows: false, nameIsModel: false, next: 'name' },
    { form: 'name', overflows: true, nameIsModel: false, next: 'model' },
    { form: 'name', overflows: true, nameIsModel: true, next: 'glyph' },
    { form: 'model', overflows: true, nameIsModel: false, next: 'glyph' },
    { form: 'model', overflows: false, nameIsModel: false, next: 'model' },
    { form: 'glyph', overflows: true, nameIsModel: false, next: 'glyph' },
  ] as const)(
    '$form overflowing=$overflows (name is the model: $nameIsModel) → $next',
    ({ form, overflows, nameIsModel, next }) => {
      expect(shrunkChipForm(form, overflows, nameIsModel)).toBe(next);
    },
  );
});
