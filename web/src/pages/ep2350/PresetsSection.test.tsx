// The Presets part of the EP-2350 page rendered over the fake mic.
import { MantineProvider } from '@mantine/core';
import { fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { createFakeBridge } from '../../../test-support/fakeBridge';
import { FakeMic } from '../../../test-support/ep2350/fakeMic';
import { ep2350Commands } from '../../ep2350/commands';
import { formatConfig } from '../../ep2350/config';
import { DeviceView } from '../../ep2350/deviceView';
import { loadPageStore, type PageStore } from '../../ep2350/pageStore';
import { draftKey } from '../../ep2350/presetEditor';
import { ep2350RunCommands } from '../../ep2350/runCommands';
import { SavedCopies } from '../../ep2350/savedCopies';
import { setBridgeTransport } from '../../platform/bridge';
import { Ep2350View } from './Ep2350Page';

const noTimers = { setTimeout: () => 0, clearTimeout: () => {} };

/** A page store holding `values` from the start. */
function seeded(values: Record<string, unknown>): PageStore {
  return {
    failed: false,
    get: (k) => values[k],
    set: (k, v) => {
      if (v === null) delete values[k];
      else values[k] = v;
    },
    setWaiting: async (k, v) => {
      values[k] = v;
      return true;
    },
  };
}

/** The mic's pairing record as the native side keeps it, under the name it was first seen by. */
const pairingNamed = (pairingId: string, displayName: string) => ({
  pairingId,
  usbSerial: null,
  displayName,
  firmwareBuild: null,
  firmwareStatus: 'unknown',
  unconfirmedReason: null,
  generations: [],
  currentGeneration: null,
  readmeSha256: null,
  lastSeenSecs: 0,
});

function mount(config: unknown, store?: PageStore, volumeName?: string, pairingName?: string) {
  const text = typeof config === 'string' ? config : formatConfig(config);
  const mic = new FakeMic({ files: { 'config.json': text }, name: volumeName });
  setBridgeTransport(
    createFakeBridge({
      ...mic.handlers(),
      ep2350_devices: () => ({
        devices: [],
        bootVolumes: [],
        pairings: pairingName ? [pairingNamed(mic.pairingId!, pairingName)] : [],
      }),
    }),
  );
  const copies = new SavedCopies({
    store: mic.copyStore(),
    readLiveConfig: (v) => ep2350Commands.readFile(v.path, 'config.json'),
  });
  const view = new DeviceView({
    commands: ep2350Commands,
    copies,
    supported: true,
    timers: noTimers,
  });
  render(
    <MantineProvider>
      <Ep2350View
        view={view}
        presets={{
          openStore: () => (store ? Promise.resolve(store) : loadPageStore(null, undefined)),
          commands: ep2350RunCommands,
        }}
      />
    </MantineProvider>,
  );
  return mic;
}

afterEach(() => setBridgeTransport(null));

describe('the Presets part of the EP-2350 page', () => {
  it('sits on its own tab, with the footer that says edits stay here, under the pairing’s model', async () => {
    mount({}, undefined, 'NO NAME', 'FX-MIC 2');
    // The volume's name says nothing; the pairing's display name does.
    await screen.findByRole('heading', { name: 'FX-MIC' });
    const footer = screen.getByTestId('page-footer');
    expect(screen.getByRole('tab', { name: 'Samples', selected: true })).toBeTruthy();
    expect(footer.textContent).toMatch(
      /^Changes are written straight away but the device only loads them when it restarts\. Eject the disk to make that happen\. If it ever refuses to start/,
    );
    fireEvent.click(screen.getByRole('tab', { name: 'Presets' }));
    await waitFor(() =>
      expect(footer.textContent).toMatch(
        /^Your changes stay here until you write them to the mic\. If it ever refuses to start, hold green and white on a ting/,
      ),
    );
    expect(
      screen.getByRole('tabpanel', { name: 'Presets' }).contains(screen.getByTestId('presets')),
    ).toBe(true);
    fireEvent.click(screen.getByRole('tab', { name: 'Samples' }));
    expect(
      screen.getByRole('tabpanel', { name: 'Samples' }).contains(screen.getByTestId('slot-0')),
    ).toBe(true);
  });

  it('keeps what it cannot edit and drops the routings of a removed row', async () => {
    mount({
      presets: [
        {
          pos: 0,
          name: 'P',
          colour: 'teal',
          list: [{ effect: 'LOWPASS', cutoff: 0.5 }, { effect: 'SAMPLE' }],
          handle: { row: 0, param: 'cutoff', depth: 0.2 },
          shake: { row: 7, param: 'cutoff' },
        },
      ],
    });
    await screen.findByTestId('preset-row-0');
    expect(
      screen.getByText(
        'Some effects and settings are held back. The firmware build has not been stated.',
      ),
    ).toBeTruthy();
    expect(
      screen.getByText(
        'Points at row 7, which does not exist. It is kept as it is until you change it.',
      ),
    ).toBeTruthy();
    expect(screen.getByText('Handle adds up to +0.2 (to 0.70)')).toBeTruthy();
    fireEvent.click(within(screen.getByTestId('preset-row-0')).getByLabelText('Remove Row'));
    expect(screen.getByText('Row removed, with the handle that pointed at it.')).toBeTruthy();
    expect(screen.getByText('Changes not on the mic yet')).toBeTruthy();
    fireEvent.click(screen.getByText('View JSON'));
    const json = JSON.parse((await screen.findByTestId('proposed-json')).textContent!);
    expect(json.presets).toEqual([
      {
        pos: 0,
        name: 'P',
        colour: 'teal',
        list: [{ effect: 'SAMPLE' }],
        shake: { row: 7, param: 'cutoff' },
      },
    ]);
    fireEvent.click(screen.getByText('Undo'));
    await waitFor(() => expect(screen.getByText('No changes')).toBeTruthy());
  });

  it('shows a factory slot and turns it into a custom preset', async () => {
    mount({});
    await screen.findByText('Factory (Echo + Spring)');
    fireEvent.click(screen.getByTestId('preset-slot-1'));
    expect(
      screen.getByText(
        'This slot plays the factory preset (Echo + Spring). Switch to Custom to build your own.',
      ),
    ).toBeTruthy();
    fireEvent.click(screen.getByText('Custom'));
    expect(within(screen.getByTestId('preset-slot-1')).getByText('NEW, 1 row')).toBeTruthy();
    expect(screen.getByTestId('preset-row-0').getAttribute('aria-label')).toBe('1 Sample');
  });

  it('edits nothing when the config is not a JSON object', async () => {
    mount('{"presets": [');
    await screen.findByText(
      'The config on the mic cannot be read, so its presets cannot be edited. Save a copy or reset it first.',
    );
    expect(screen.queryByText('View JSON')).toBeNull();
  });

  it('chooses between unsaved edits and the mic’s changes inside Review Changes', async () => {
    const baseline = formatConfig({
      presets: [{ pos: 0, name: 'OLD', list: [{ effect: 'SAMPLE' }] }],
    });
    const values: Record<string, unknown> = {
      [draftKey('usb-EP2350_0042')]: {
        pairingId: 'usb-EP2350_0042',
        baselineText: baseline,
        presets: [{ pos: 0, name: 'MINE', list: [{ effect: 'SAMPLE' }] }],
        updatedAt: '2026-01-01T00:00:00.000Z',
      },
    };
    mount({ presets: [{ pos: 0, name: 'THEIRS', list: [{ effect: 'SAMPLE' }] }] }, seeded(values));
    await screen.findByText(
      'You have unsaved edits to slot 1, but the mic changed since. They are kept until you choose in Review Changes.',
    );
    fireEvent.click(screen.getByText('Review and Write'));
    const choices = await screen.findByTestId('draft-conflicts');
    const keep = within(choices).getByText('Keep These').closest('button')!;
    expect(keep.disabled).toBe(true);
    fireEvent.click(within(choices).getByLabelText('My edits: "MINE"'));
    fireEvent.click(keep);
    await screen.findByText('Slot 1: "MINE": renamed from "THEIRS"');
    expect(screen.queryByTestId('draft-conflicts')).toBeNull();
    expect(screen.queryByText(/They are kept until you choose/)).toBeNull();
  });

  it('shows the check-in card only while the mic is connected', async () => {
    const values: Record<string, unknown> = {
      'ops:usb-EP2350_0042': [
        {
          operationId: 'op-1',
          transactionId: 'op-1',
          kind: 'write',
          outputHash: '0'.repeat(64),
          assetFingerprint: '1'.repeat(64),
          firmwareBuild: null,
          diskGeneration: 'a'.repeat(64),
          recoveryPointId: 'rp-1',
          state: 'written',
          updatedAt: '2026-01-01T00:00:00.000Z',
        },
      ],
    };
    const mic = mount({}, seeded(values));
    await screen.findByText('How Did the Last Change Go?');
    mic.connected = false;
    await waitFor(() => {
      fireEvent.click(screen.getByText('Rescan'));
      expect(screen.getByText('No EP-2350 Connected')).toBeTruthy();
    });
    expect(screen.queryByText('How Did the Last Change Go?')).toBeNull();
  });
});
