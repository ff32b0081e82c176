// The device's storage figures and sample count, and its nickname.
import { NoFreeCounterError } from './errors';
import { LOG } from './deviceConnectionWords';
import { DeviceRequests } from './deviceRequests';

export abstract class DeviceStorage extends DeviceRequests {
  /** The connected EP's nickname, shown by the Device Info page and the device menu. */
  nickname(): string | null {
    return this.prefs.nickname(this.state.currentDevice?.serial);
  }

  setNickname(nickname: string): void {
    this.prefs.setNickname(this.state.currentDevice?.serial, nickname);
  }

  setStorageUsed(used: number): void {
    const capacity = this.state.storageCapacity;
    this.patch({
      storageUsed: used,
      ...(capacity !== null ? { storageFree: Math.max(0, capacity - used) } : {}),
    });
  }

  setSampleCount(count: number): void {
    this.patch({ sampleCount: count });
  }

  async refreshDeviceStorage(): Promise<void> {
    if (this.state.isMockMode || !this.state.isConnected) return;
    await this.withDeviceJob(async () => {
      try {
        const info = await this.request((c) => c.getStorageInfo());
        if (info)
          this.patch({
            storageUsed: info.usedSpace,
            storageCapacity: info.maxCapacity,
            storageFree: info.freeSpace,
          });
      } catch (e) {
        this.noticeIfNoCounter(e);
        console.error(`${LOG} Failed to fetch storage info:`, e);
      }
      try {
        this.patch({ sampleCount: await this.countSamples() });
      } catch (e) {
        this.noticeIfNoCounter(e);
        console.error(`${LOG} Failed to count samples:`, e);
      }
    });
  }

  protected async countSamples(): Promise<number> {
    return this.request(async (c) => {
      if (this.soundsFolder === null) {
        const root = await c.listAllFiles(0);
        const sounds = root.find((e) => e.isDirectory && e.name.toLowerCase() === 'sounds');
        if (!sounds) throw new Error('Sounds directory not found on device');
        this.soundsFolder = sounds.nodeId;
      }
      let count = 0;
      for (let page = 0; page <= 100; page++) {
        const entries = await c.listFiles(this.soundsFolder, page);
        if (entries.length === 0) break;
        count += entries.length;
      }
      return count;
    });
  }

  protected noticeIfNoCounter(e: unknown): void {
    this.showIfNotAnswering(e);
  }

  /**
   * The shared test pages hand their failures to: a device that stopped answering gets the one
   * "Device Not Answering" notice; says whether it did.
   */
  showIfNotAnswering(e: unknown): boolean {
    if (!(e instanceof NoFreeCounterError)) return false;
    this.deps.deviceNotAnswering?.(e.message);
    return true;
  }
}
