// The React side of the device connection: one controller for the page, its state mirrored into
// React, and the hooks pages use. Pages never touch a transport or a device manager.
import { notifications } from '@mantine/notifications';
import { createContext, useContext, useEffect, useState, type ReactNode } from 'react';
import { libraryBackend } from '../../library/backend';
import { binServices } from '../../library/binServices';
import { analytics } from '../../analytics';
import { milestoneFirstDevice, noteDeviceSeen } from '../../onboarding/checklist';
import { track } from '../../platform/analytics';
import { BusyHolds } from '../../platform/frame/busyHolds';
import { useValue } from '../../platform/useValue';
import { valueStore } from '../../platform/valueStore';
import {
  DeviceConnectionController,
  initialDeviceState,
  type DeviceConnectionDeps,
  type DeviceConnectionState,
} from '../../sampler/deviceConnectionController';
import { DeviceConnectionManager } from '../../sampler/deviceManager';
import { DevicePreferences } from '../../sampler/devicePreferences';
import {
  flushTransferNotices,
  setTransferNoticeSink,
  showEp1320RateNotice,
  type Notice as TransferNotice,
} from '../../sampler/transferNotices';
import { createDeviceSampleRestore, restoreDeviceOf } from '../../sampler/binRestore';
import { EPDeviceConnection } from '../../sampler/connection';
import { sampleDataCache } from '../../sampler/sampleCache';
import { askOccupied, askOverwriteAnyway } from './restoreDialogs';
import { setGuardPrompt } from '../../deviceTools/overwriteGuard';
import { overwriteGuardPrompt } from './overwriteGuardDialog';
import { showDeviceNotAnswering } from './deviceNotices';

/** The page's one connection while its provider is mounted, for services outside React. */
export const pageDeviceConnection = valueStore<DeviceConnectionController | null>(null);

/** Where the manager reports EP-136 ports; the provider points it at its controller. */
export interface UnsupportedPortsLink {
  report?: (names: string[]) => void;
}

export function defaultDeviceDeps(link: UnsupportedPortsLink = {}): DeviceConnectionDeps {
  return {
    manager: new DeviceConnectionManager({
      onUnsupported: (ports) => link.report?.(ports.map((p) => p.name)),
    }),
    newConnection: () => new EPDeviceConnection(),
    initializeMidi: () => EPDeviceConnection.initializeMidi(),
    preferences: new DevicePreferences(),
    loadDemo: () => import('./demoDevice').then((m) => m.demoFixture),
    deviceNotAnswering: showDeviceNotAnswering,
    sampleCache: sampleDataCache(),
    report: (event, properties) => track(event, properties),
    setTransferHold: (busy) =>
      busy ? BusyHolds.add('device-transfer') : BusyHolds.remove('device-transfer'),
    onNativeRateOnly: (device) => void showEp1320RateNotice(device.product, showTransferNotice),
    onAutoConnected: (device) => {
      noteDeviceSeen(device.product ?? device.name);
      milestoneFirstDevice(device.product ?? device.name);
    },
    setErrorContext: (device) =>
      analytics.setDeviceContext(
        device
          ? { product: device.product, name: device.name, osVersion: device.os_version }
          : null,
      ),
  };
}

function showTransferNotice(n: TransferNotice): void {
  notifications.show({
    id: n.id,
    title: n.title,
    message: n.message,
    color: n.color,
    autoClose: n.autoClose,
    onClose: n.onClose,
  });
}

export interface DeviceConnectionContextValue {
  controller: DeviceConnectionController;
  state: DeviceConnectionState;
}

const Context = createContext<DeviceConnectionController | null>(null);

export function DeviceConnectionProvider({
  children,
  deps,
}: {
  children: ReactNode;
  /** Tests hand in a simulator's manager; the page uses the web MIDI one. */
  deps?: () => DeviceConnectionDeps;
}) {
  const [controller, setController] = useState<DeviceConnectionController | null>(null);
  useEffect(() => {
    // Made here, where it can be disposed: a controller once disposed never starts again.
    const link: UnsupportedPortsLink = {};
    const c = new DeviceConnectionController(deps ? deps() : defaultDeviceDeps(link));
    link.report = (names) => c.setUnsupportedPorts(names);
    // Rate conversions and settings that did not carry over are told in batches.
    setTransferNoticeSink(showTransferNotice);
    // eslint-disable-next-line react-hooks/set-state-in-effect
    setController(c);
    pageDeviceConnection.set(c);
    void c.start();
    // A sampler connected before consent is the first device once usage analytics is allowed.
    const stopConsent = analytics.onConsentGranted(() => {
      const s = c.state;
      if (s.isConnected && !s.isMockMode && s.currentDevice)
        milestoneFirstDevice(s.currentDevice.product ?? s.currentDevice.name);
    });
    // The Recycle Bin puts captured samples back on the EP through this connection.
    const previous = binServices.samples;
    binServices.samples = createDeviceSampleRestore({
      client: () => libraryBackend(),
      device: restoreDeviceOf(c),
      ui: {
        askOccupied,
        askOverwriteAnyway,
        notify: (n) => notifications.show(n),
        track: (event, properties) => track(event, properties),
      },
    });
    setGuardPrompt(overwriteGuardPrompt);
    const forceSync = () => c.forceCacheSync();
    window.addEventListener('force-cache-sync', forceSync);
    return () => {
      stopConsent();
      if (pageDeviceConnection.get() === c) pageDeviceConnection.set(null);
      window.removeEventListener('force-cache-sync', forceSync);
      setGuardPrompt(null);
      binServices.samples = previous;
      flushTransferNotices();
      setTransferNoticeSink(null);
      c.dispose();
    };
    // The dependencies are read once: the page has one connection for its whole life.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  // Children wait for the controller, so `useDeviceConnection` never meets an empty provider.
  if (!controller) return null;
  return <Context.Provider value={controller}>{children}</Context.Provider>;
}

// Outside the provider the hooks still need a store to read.
const emptyStore = valueStore(initialDeviceState());

/** The connection, or null outside the provider. */
export function useOptionalDeviceConnection(): DeviceConnectionContextValue | null {
  const controller = useContext(Context);
  const state = useValue(controller?.store ?? emptyStore);
  return controller ? { controller, state } : null;
}

export function useDeviceConnection(): DeviceConnectionContextValue {
  const value = useOptionalDeviceConnection();
  if (!value) throw new Error('useDeviceConnection must be used within DeviceConnectionProvider');
  return value;
}

/** Holds a device job for as long as `active` is true. */
export function useDeviceJob(active: boolean): void {
  const controller = useContext(Context);
  useEffect(() => {
    if (!active || !controller) return;
    return controller.beginDeviceJob();
  }, [active, controller]);
}
