// The Batch Processor's rate picker while a simulated sampler is connected: only the rates it
// plays are offered, and a pick it does not play shows as the rate the run renders at.
import { fireEvent, screen, within } from '@testing-library/react';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { renderOnSimulatedSampler } from '../../../test-support/device/renderDevicePage';
import { DEFAULT_BATCH_SETTINGS } from '../../batch/settings';
import type { DeviceConnectionController } from '../../sampler/deviceConnectionController';
import { SettingsPanel } from './SettingsPanel';

const NATIVE_ONLY = [{ type: 'pcm', formats: [{ 'samplerate.native': 46_875 }] }];
const RANGE = [
  { type: 'pcm', formats: [{ 'samplerate.native': 46_875, 'samplerate.range': [22_050, 48_000] }] },
];

let controller: DeviceConnectionController | null = null;
beforeAll(() => {
  // The select's list scrolls to its chosen option; jsdom has no layout.
  Element.prototype.scrollIntoView = () => {};
});
afterEach(() => {
  controller?.dispose();
  controller = null;
  vi.restoreAllMocks();
});

/** The labels a Mantine select offers once opened. */
async function offered(label: string): Promise<string[]> {
  fireEvent.click(screen.getByRole('textbox', { name: label }));
  const list = await screen.findByRole('listbox');
  return within(list)
    .getAllByRole('option')
    .map((o) => o.textContent ?? '');
}

describe('the batch rate picker on a connected sampler', { timeout: 60_000 }, () => {
  it.each([
    ['an EP-1320 that lists no range', 'EP-1320', NATIVE_ONLY, ['46.875 kHz · HI (native)']],
    [
      'a sampler that lists 22.05 to 48 kHz',
      'EP-133',
      RANGE,
      ['46.875 kHz · HI (native)', '32 kHz · MID', '26.25 kHz · LO', '44.1 kHz', '22.05 kHz'],
    ],
  ] as const)('%s', async (_case, model, soundFormats, rates) => {
    const settings = { ...DEFAULT_BATCH_SETTINGS, sampleRate: 11_025 };
    controller = await renderOnSimulatedSampler(
      <SettingsPanel settings={settings} onChange={() => {}} />,
      { model, serial: `S-${model}`, soundFormats: [...soundFormats] },
    );
    // 11.025 kHz is not played either way, so the run renders at the native rate it would store.
    expect(screen.getByRole('textbox', { name: 'Sample Rate' })).toHaveProperty(
      'value',
      '46.875 kHz · HI (native)',
    );
    expect(await offered('Sample Rate')).toEqual(rates);
  });
});
