// A device that stops answering: the answer check, one reconnect before a restart is asked for,
// and the restart hold until its ports are replaced.
import { EPDeviceConnection } from './connection';
import {
  DeviceNeedsPowerCycleError,
  isDeviceCheckingError,
  isDeviceNeedsPowerCycleError,
  isTimeoutError,
} from './errors';
import { sessionLog } from './log';
import { NO_REPLY_REASON } from './safety';
import type { SwitchResult } from './deviceConnectionState';
import { COMMUNICATION_LOST, LOG } from './deviceConnectionWords';
import { DeviceStorage } from './deviceStorage';

export abstract class DeviceRestartHold extends DeviceStorage {
  protected putOnHold(error: DeviceNeedsPowerCycleError | Error): void {
    const current = this.state.currentDevice;
    if (!current) return;
    this.excluded.add(current.id);
    this.disconnect(error.message);
    this.patch({
      restartHold: {
        deviceId: current.id,
        deviceName: current.product || current.name,
        message: error.message,
      },
    });
  }

  protected liftHold(id: string): void {
    if (!this.excluded.has(id) && !this.isHeld(id)) return;
    const held = this.isHeld(id);
    this.excluded.delete(id);
    if (!held) return;
    sessionLog('info', `${LOG} Device that needed a restart can connect again`);
    this.patch({ restartHold: null, error: null });
    this.runAuto();
  }

  /** After a time-out or a checking error: is the device still answering? */
  async answerCheck(connection: EPDeviceConnection, seen: boolean): Promise<void> {
    const running = this.reacting.get(connection);
    if (running) {
      running.seen ||= seen;
      return;
    }
    const mark = { seen };
    this.reacting.set(connection, mark);
    try {
      const answered = await connection.checkAnswering();
      if (connection !== this.connection || !connection.isConnected()) return;
      if (this.gateReaction(connection, answered)) return;
      if (answered === true && !mark.seen) return;
      await connection.whenIdle();
      if (connection !== this.connection || !connection.isConnected()) return;
      if (this.gateReaction(connection, answered)) return;
      this.disconnect(COMMUNICATION_LOST);
    } finally {
      this.reacting.delete(connection);
    }
  }

  protected gateReaction(connection: EPDeviceConnection, answered: boolean | null): boolean {
    const reason = connection.needsPowerCycle();
    if (reason === null) return false;
    const current = this.state.currentDevice;
    if (reason === NO_REPLY_REASON && current && !this.reconnectUsed.has(current.id)) {
      this.reconnectUsed.add(current.id);
      sessionLog(
        'warn',
        `${LOG} Device did not answer after a request timed out: connecting again once before asking for a restart`,
      );
      this.picked = { id: current.id, name: current.name };
      this.disconnect(COMMUNICATION_LOST);
      this.runAuto();
      return true;
    }
    sessionLog(
      'warn',
      `${LOG} Device needs a restart after a request timed out (answered=${String(answered)})`,
    );
    this.putOnHold(new DeviceNeedsPowerCycleError(reason));
    return true;
  }

  protected brokenReaction(connection: EPDeviceConnection, e: unknown): void {
    if (isDeviceNeedsPowerCycleError(e)) this.putOnHold(e as Error);
    else if (isTimeoutError(e)) void this.answerCheck(connection, true);
    else if (isDeviceCheckingError(e)) void this.answerCheck(connection, false);
    else this.disconnect(COMMUNICATION_LOST);
  }

  reconnectAfterRestart(): SwitchResult {
    const hold = this.state.restartHold;
    if (!hold) return { ok: true };
    if (this.state.isConnecting) return { ok: false, reason: 'connecting' };
    if (this.state.isConnected && this.state.currentDevice?.id !== hold.deviceId) {
      const r = this.switchDevice(hold.deviceId);
      if (!r.ok) return r;
    }
    this.liftHold(hold.deviceId);
    this.deps.report?.('device_restart_reconnect');
    return { ok: true };
  }
}
