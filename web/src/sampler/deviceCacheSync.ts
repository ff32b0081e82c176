// The background read that fills the sample cache while the device is idle: when it may run, its
// pauses and suppressions, and what the pages read from the cache.
import { errorMessage } from '../platform/errors';
import { EPDeviceConnection } from './connection';
import { sessionLog } from './log';
import { SampleCacheSync, idleProgress, listSoundsForSync } from './cacheSync';
import type { SampleRow } from './sampleCache';
import { LOG } from './deviceConnectionWords';
import { DeviceConnectionCore } from './deviceConnectionCore';

export abstract class DeviceCacheSync extends DeviceConnectionCore {
  /** A foreground use: the background sync yields until the device has been idle a while. */
  protected noteDeviceUse(): void {
    this.lastUsedAt = this.now();
    this.cacheSyncRun?.pause();
  }

  protected stopSyncRun(): void {
    this.cacheSyncRun?.stop();
    this.cacheSyncRun = null;
  }

  /** Ends the timer and the sync of a connection that is going away. */
  protected haltCacheSync(): void {
    this.syncTimer.end();
    this.stopSyncRun();
    this.patch({ cacheSync: idleProgress() });
  }

  protected syncSerial(): string | null {
    const s = this.state;
    if (!this.deps.sampleCache || s.isMockMode || !s.isConnected || !this.dataAccess) return null;
    return s.currentDevice?.serial || null;
  }

  /** Reads that never count as a broken connection: the sync only fills a cache. */
  protected backgroundRead<T>(fn: (c: EPDeviceConnection) => Promise<T>): Promise<T> {
    if (!this.state.isConnected || !this.connection.isConnected())
      return Promise.reject(new Error('No device connected'));
    const connection = this.connection;
    return this.activity.request(() => fn(connection), { background: true });
  }

  /** Lists the connected EP's sounds and brings its cache in line with them. */
  async startCacheSync(serial?: string): Promise<void> {
    const cache = this.deps.sampleCache;
    const current = this.syncSerial();
    const target = serial ?? current;
    if (!cache || !current || target !== current) return;
    this.stopSyncRun();
    const generation = this.activity.generation;
    const connection = this.connection;
    const sameDevice = () =>
      this.dataAccess &&
      generation === this.activity.generation &&
      connection === this.connection &&
      this.pendingSwitch === null;
    let files;
    try {
      files = await listSoundsForSync(
        { listFiles: (node, page) => this.backgroundRead((c) => c.listFiles(node, page)) },
        () => this.soundsFolderNode(),
        sameDevice,
      );
    } catch (e) {
      if (sameDevice()) this.syncFailed(e);
      return;
    }
    if (!sameDevice()) return;
    if (!files) {
      this.syncFailed(new Error('Could not find sounds folder'));
      return;
    }
    const sync = new SampleCacheSync(
      target,
      {
        getFileMetadata: (node) => this.backgroundRead((c) => c.getFileMetadata(node)),
        downloadFile: (node) => this.backgroundRead((c) => c.downloadFile(node)),
      },
      cache,
    );
    const mine = () => this.cacheSyncRun === sync;
    sync.onProgress = (progress) => {
      if (mine()) this.patch({ cacheSync: progress });
    };
    sync.onComplete = () => {
      void cache.stats(target).then((stats) => {
        if (mine()) this.patch({ cacheStats: stats });
      });
    };
    this.cacheSyncRun = sync;
    await sync.startSync(files);
  }

  protected syncFailed(e: unknown): void {
    this.syncTimer.end();
    this.patch({
      cacheSync: { ...idleProgress(), state: 'error', error: errorMessage(e) || 'Unknown error' },
    });
  }

  protected async soundsFolderNode(): Promise<number | undefined> {
    if (this.soundsFolder !== null) return this.soundsFolder;
    const root = await this.backgroundRead((c) => c.listAllFiles(0));
    const sounds = root.find((e) => e.isDirectory && e.name.toLowerCase() === 'sounds');
    if (sounds) this.soundsFolder = sounds.nodeId;
    return sounds?.nodeId;
  }

  /**
   * Reads the connected EP's listing and settings again ("force-cache-sync"); a page that
   * suppresses the sync reads the device itself and is left alone.
   */
  forceCacheSync(): void {
    if (this.suppressions > 0) return;
    void this.startCacheSync();
  }

  pauseCacheSync(): void {
    this.cacheSyncRun?.pause();
  }

  resumeCacheSync(): void {
    this.cacheSyncRun?.resume();
  }

  stopCacheSync(): void {
    this.syncTimer.end();
    this.stopSyncRun();
  }

  /** While suppressed (one count per caller) the timer neither starts nor resumes the sync. */
  suppressCacheSync(): void {
    this.suppressions++;
    this.cacheSyncRun?.pause();
  }

  unsuppressCacheSync(): void {
    this.suppressions = Math.max(0, this.suppressions - 1);
  }

  /** Turning data access off stops the sync and forgets its progress. */
  setDeviceDataAccess(on: boolean): void {
    this.dataAccess = on;
    if (on) return;
    this.stopSyncRun();
    this.patch({ cacheSync: idleProgress() });
  }

  async getCachedSample(slot: number): Promise<Pick<SampleRow, 'data' | 'metadata'> | undefined> {
    const cache = this.deps.sampleCache;
    if (!cache || !this.dataAccess || this.state.isMockMode) return undefined;
    const serial = this.state.currentDevice?.serial;
    if (!serial) {
      sessionLog('warn', `${LOG} No device serial for cache lookup`);
      return undefined;
    }
    const row = await cache.get(serial, slot);
    return row ? { data: row.data, metadata: row.metadata } : undefined;
  }
}
