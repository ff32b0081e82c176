import 'fake-indexeddb/auto';
import { IDBFactory } from 'fake-indexeddb';
import { act, cleanup, fireEvent, screen } from '@testing-library/react';
import { useLocation } from 'react-router-dom';
import { setStore } from '../../projects/sets/services';
import { projectLibrary } from '../../projects/services';
import { FLAGS } from '../../onboarding/checklist';
import { DEMO_HIDDEN_KEY } from '../../projects/viewer/demoProject';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { demoFixture } from '../../shell/device/demoDevice';
import DeviceInfoPage from './DeviceInfoPage';
import { renderDevicePage } from '../../../test-support/device/renderDevicePage';
import { chooseDeviceLabel, otherDeviceLine } from './deviceInfoText';

beforeEach(() => {
  globalThis.indexedDB = new IDBFactory();
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  localStorage.removeItem(FLAGS.deviceSeen);
  localStorage.removeItem(DEMO_HIDDEN_KEY);
});

const renderPage = () => renderDevicePage(<DeviceInfoPage />);

describe('the device pages', () => {
  it('Device Info explains how to connect, then shows the demo device', async () => {
    const c = await renderPage();
    expect(screen.getByText('No device connected')).toBeTruthy();
    expect(
      screen.getByText('Use a USB-C cable that carries data. Some cables only charge.'),
    ).toBeTruthy();
    expect(await screen.findByText('Getting Started')).toBeTruthy();
    await act(() => c.setMockMode(true));
    await screen.findByText('Demo device, no EP connected');
    expect(screen.getByTestId('device-model').textContent).toBe(demoFixture.device.product);
    expect(screen.getByTestId('device-storage-used').textContent).toMatch(
      / MB used \/ \d+ MB total$/,
    );
    await screen.findByText('No device backup yet');
    expect(screen.getByText('Add a nickname')).toBeTruthy();
    expect(await screen.findByText('Getting Started')).toBeTruthy();
  });
});

function Where() {
  const at = useLocation();
  return <span data-testid="where">{`${at.pathname}${at.search}`}</span>;
}

describe('Load a Set', () => {
  it('sends to Project Sets to make one when there is none, else opens the chosen set', async () => {
    await renderDevicePage(
      <>
        <DeviceInfoPage />
        <Where />
      </>,
    );
    fireEvent.click(await screen.findByText('Load a Set · Make a set in Project Sets first.'));
    expect(screen.getByTestId('where').textContent).toBe('/project-sets');

    const now = vi.spyOn(Date, 'now');
    now.mockReturnValue(1_000);
    const gig = await act(() => setStore.create('Gig', []));
    now.mockReturnValue(2_000);
    await act(() => setStore.create('Rehearsal', []));
    now.mockReturnValue(3_000);
    // A change makes a set the newest.
    await act(() => setStore.update(gig.id, { name: 'Friday Gig' }));
    fireEvent.click(await screen.findByRole('button', { name: 'Load a Set' }));
    const items = await screen.findAllByRole('menuitem');
    expect(items.map((i) => i.textContent)).toEqual(['Friday Gig', 'Rehearsal']);
    fireEvent.click(items[0]);
    expect(screen.getByTestId('where').textContent).toBe(`/project-sets?set=${gig.id}`);
  });
});

describe('Device Info words', () => {
  it('counts the devices to choose from', () => {
    expect(chooseDeviceLabel(2)).toBe('Choose Device · 2 devices');
  });
  it.each([
    ['EP-136', 'EP-136 connected: used as your audio interface'],
    ['OP-Z', "OP-Z connected: Kestrin doesn't manage this device"],
  ])('%s', (model, text) => expect(otherDeviceLine(model).text).toBe(text));
});

describe('the demo project card without a sampler', () => {
  it.each([
    { seen: false, projects: 3, hidden: false, shown: true },
    { seen: true, projects: 0, hidden: false, shown: true },
    { seen: true, projects: 1, hidden: false, shown: false },
    { seen: false, projects: 0, hidden: true, shown: false },
  ])(
    'sampler seen: $seen, library projects: $projects, hidden: $hidden',
    async ({ seen, projects, hidden, shown }) => {
      if (seen) localStorage.setItem(FLAGS.deviceSeen, 'true');
      if (hidden) localStorage.setItem(DEMO_HIDDEN_KEY, 'true');
      const listed = vi
        .spyOn(projectLibrary, 'list')
        .mockResolvedValue(Array.from({ length: projects }, () => ({}) as never));
      await renderDevicePage(
        <>
          <DeviceInfoPage />
          <Where />
        </>,
      );
      await screen.findByText('Getting Started');
      if (seen) await vi.waitFor(() => expect(listed).toHaveBeenCalled());
      if (!shown) {
        await act(async () => {});
        expect(screen.queryByTestId('demo-project-card')).toBeNull();
        return;
      }
      fireEvent.click(await screen.findByRole('button', { name: 'Open Demo' }));
      expect(screen.getByTestId('where').textContent).toBe(
        '/project-viewer?demo=pocket-groove&from=%2Fdevice-info',
      );
    },
  );

  it('goes when the demo is hidden from another window', async () => {
    await renderPage();
    await screen.findByTestId('demo-project-card');
    localStorage.setItem(DEMO_HIDDEN_KEY, 'true');
    act(() => {
      window.dispatchEvent(new StorageEvent('storage', { key: DEMO_HIDDEN_KEY }));
    });
    expect(screen.queryByTestId('demo-project-card')).toBeNull();
  });
});
