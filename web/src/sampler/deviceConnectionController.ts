// The single owner of the sampler connection for every page: which EP to connect to and when,
// cool-offs after failed connects, one reconnect after a device stops answering before a restart
// is asked for, the restart hold, device jobs bound to a generation, file operations routed to
// the connection (or the demo EP-40), and the storage figures. Plain TypeScript: the React
// provider only mirrors `state` and hands these operations to pages.
// Its flows are layered classes, each in a module named for what it does: deviceConnectionCore,
// deviceCacheSync, deviceRequests, deviceStorage, deviceRestartHold, deviceAutoConnect,
// deviceSwitch; this last layer adds the demo EP-40.
import { idleProgress } from './cacheSync';
import { NO_STORAGE } from './deviceConnectionState';
import { LOG } from './deviceConnectionWords';
import { DeviceSwitch } from './deviceSwitch';

export { COMMUNICATION_LOST, NEEDS_RESTART_TEXT } from './deviceConnectionWords';
export { isBrokenError } from './deviceConnectionCore';
export {
  type ListedDevice,
  type DemoSound,
  type DemoFixture,
  type RestartHold,
  type DeviceConnectionState,
  initialDeviceState,
  type SwitchRefusal,
  type SwitchResult,
  type ConfirmTarget,
  type DeviceConnectionDeps,
  type ExclusiveSessionView,
} from './deviceConnectionState';

export class DeviceConnectionController extends DeviceSwitch {
  async setMockMode(on: boolean): Promise<void> {
    const call = ++this.demoCall;
    if (!on) {
      this.endDemo();
      return;
    }
    if (this.state.isConnected && !this.state.isMockMode) {
      console.warn(`${LOG} Refusing to enable mock mode: a real device is connected`);
      return;
    }
    if (!this.deps.loadDemo) return;
    const fixture = await this.deps.loadDemo();
    if (call !== this.demoCall || this.disposed) return;
    if (this.state.isConnected && !this.state.isMockMode) {
      console.warn(`${LOG} Discarding mock enable: a real device connected during fixture load`);
      return;
    }
    this.demo = fixture;
    this.activity.connectionChanged();
    this.patch({
      isMockMode: true,
      demoWrites: false,
      isConnecting: false,
      connectingId: null,
      isConnected: true,
      currentDevice: { ...fixture.device },
      error: null,
      storageUsed: fixture.storage.usedSpace,
      storageCapacity: fixture.storage.maxCapacity,
      storageFree: fixture.storage.freeSpace,
      sampleCount: fixture.sounds.length,
      cacheSync: idleProgress(),
    });
  }

  protected endDemo(): void {
    const wasOn = this.state.isMockMode;
    this.demo = null;
    if (wasOn) this.activity.connectionChanged();
    if (!wasOn) return;
    this.patch({
      isMockMode: false,
      isConnected: false,
      currentDevice: null,
      cacheSync: idleProgress(),
      ...NO_STORAGE,
    });
    this.runAuto();
  }
}
