// Switching to another EP (a switch during a background read waits for it) and disconnecting.
import { EPDeviceConnection } from './connection';
import { DeviceNeedsPowerCycleError } from './errors';
import { sessionLog } from './log';
import { NO_REPLY_REASON } from './safety';
import { idleProgress } from './cacheSync';
import { NO_STORAGE, type SwitchResult } from './deviceConnectionState';
import { LOG } from './deviceConnectionWords';
import { DeviceAutoConnect } from './deviceAutoConnect';

export abstract class DeviceSwitch extends DeviceAutoConnect {
  checkDeviceSwitch(id: string): SwitchResult & { cancel?: boolean; noop?: boolean } {
    const s = this.state;
    if (s.isTransferring) return { ok: false, reason: 'transfer' };
    if (!s.availableDevices.some((d) => d.id === id)) return { ok: false, reason: 'not-found' };
    if (s.isConnecting)
      return s.connectingId === id ? { ok: true, noop: true } : { ok: true, cancel: true };
    if (s.currentDevice?.id === id && !s.isMockMode) return { ok: true, noop: true };
    return { ok: true };
  }

  switchDevice(id: string): SwitchResult {
    const check = this.checkDeviceSwitch(id);
    if (!check.ok) return check;
    if (this.pendingSwitch) {
      this.pendingSwitch.id = check.noop ? '' : id;
      this.patch({ switchingToId: check.noop ? null : id });
      return { ok: true };
    }
    if (check.noop) return { ok: true };
    const s = this.state;
    if (s.isConnected && !s.isMockMode && s.isReadingInBackground) {
      const pending = { id };
      this.pendingSwitch = pending;
      this.patch({ switchingToId: id });
      this.stopSyncRun();
      const generation = this.activity.generation;
      const connection = this.connection;
      void this.activity.background
        .whenQuiet()
        .then(() => connection.whenIdle())
        .then(() => this.finishPendingSwitch(pending, generation, connection));
      return { ok: true };
    }
    this.makeSwitch(id, !!check.cancel, s.isConnected);
    return { ok: true };
  }

  protected finishPendingSwitch(
    pending: { id: string },
    generation: number,
    connection: EPDeviceConnection,
  ): void {
    if (this.pendingSwitch !== pending) return;
    this.pendingSwitch = null;
    this.patch({ switchingToId: null });
    const s = this.state;
    if (generation !== this.activity.generation || this.connection !== connection) return;
    const gate = connection.needsPowerCycle();
    if (gate !== null) {
      if (gate !== NO_REPLY_REASON) this.putOnHold(new DeviceNeedsPowerCycleError(gate));
      return;
    }
    const target = pending.id;
    if (!target || s.currentDevice?.id === target) return;
    if (!s.availableDevices.some((d) => d.id === target) || s.isTransferring) return;
    this.makeSwitch(target, false, true);
  }

  protected makeSwitch(id: string, cancel: boolean, disconnectFirst: boolean): void {
    const target = this.state.availableDevices.find((d) => d.id === id)!;
    this.picked = { id: target.id, name: target.name };
    this.chooser.clear(id);
    sessionLog('info', `${LOG} Switching device to ${target.name}`);
    this.refreshNotResponding();
    if (cancel) {
      this.attempt?.abort();
      this.autoRunning = false;
    }
    if (disconnectFirst || this.state.isMockMode) this.disconnect();
    void this.manager.scanDevices();
    this.runAuto();
  }

  disconnect(errorText?: string): void {
    this.activity.connectionChanged();
    this.pendingSwitch = null;
    if (this.state.isMockMode) {
      this.demo = null;
      this.demoCall++;
      this.patch({
        isMockMode: false,
        isConnected: false,
        currentDevice: null,
        switchingToId: null,
        error: errorText ?? null,
        cacheSync: idleProgress(),
        ...NO_STORAGE,
      });
      return;
    }
    const current = this.state.currentDevice;
    this.soundsFolder = null;
    this.haltCacheSync();
    if (current) this.manager.invalidateDevice(current.id);
    this.replaceConnection();
    this.attempt?.abort();
    this.autoRunning = false;
    this.connectedAt = null;
    this.patch({
      isConnecting: false,
      connectingId: null,
      isConnected: false,
      currentDevice: null,
      switchingToId: null,
      acceptsOtherRates: null,
      soundFormat: null,
      availableDevices: this.state.availableDevices.filter((d) => d.id !== current?.id),
      error: errorText ?? null,
      ...NO_STORAGE,
    });
    void this.manager.scanDevices();
  }
}
