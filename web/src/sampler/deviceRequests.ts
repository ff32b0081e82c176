// Device jobs bound to a generation, and every file operation routed to the connection (or the
// demo EP-40): each request's failure tells the connection's own breakage apart, and each write
// is checked against what the device then holds. The exclusive session is here too.
import { errorMessage } from '../platform/errors';
import { crc32 } from '../platform/hash';
import { EPDeviceConnection } from './connection';
import { DemoDeviceWriteError, StaleConfirmError, isDeviceNeedsPowerCycleError } from './errors';
import type { FileEntry } from './fileProtocol';
import type {
  DownloadResult,
  SampleWriteOptions,
  SamplerFileSystem,
  StorageInfo,
} from './fileSystem';
import { sessionLog } from './log';
import type { SoundMetadata } from './metadata';
import type { Admission, SpaceHold } from './admission';
import type { DemoFixture, ConfirmTarget, ExclusiveSessionView } from './deviceConnectionState';
import { LOG } from './deviceConnectionWords';
import { DeviceCacheSync } from './deviceCacheSync';
import { isBrokenError } from './deviceConnectionCore';

export abstract class DeviceRequests extends DeviceCacheSync {
  withDeviceJob<T>(fn: () => Promise<T>): Promise<T> {
    return this.activity.withJob(fn);
  }

  beginDeviceJob(): () => void {
    return this.activity.beginJob();
  }

  deviceGeneration(): number {
    return this.activity.generation;
  }

  captureConfirmTarget(): ConfirmTarget {
    return {
      serial: this.state.currentDevice?.serial ?? null,
      generation: this.activity.generation,
    };
  }

  confirmTargetCurrent(target: ConfirmTarget | null | undefined): boolean {
    return (
      !!target &&
      target.generation === this.activity.generation &&
      target.serial === (this.state.currentDevice?.serial ?? null)
    );
  }

  beginDeviceJobFor(target: ConfirmTarget | null | undefined): () => void {
    if (!target || !this.confirmTargetCurrent(target)) throw new StaleConfirmError('main');
    return this.activity.beginJobOn(target.generation);
  }

  onDeviceChange(listener: () => void): () => void {
    return this.activity.onChange(listener);
  }

  protected request<T>(
    fn: (c: EPDeviceConnection) => Promise<T>,
    options: { write?: boolean; background?: boolean } = {},
  ): Promise<T> {
    if (!this.state.isConnected || !this.connection.isConnected())
      return Promise.reject(new Error('No device connected'));
    if (!options.background) this.noteDeviceUse();
    const connection = this.connection;
    return this.activity.request(() => fn(connection), {
      ...options,
      isBroken: isBrokenError,
      onBroken: (e) => this.brokenReaction(connection, e),
    });
  }

  protected demoFixture(): DemoFixture | null {
    return this.state.isMockMode ? this.demo : null;
  }

  protected demoWrite(): Promise<never> {
    return Promise.reject(new DemoDeviceWriteError());
  }

  listFiles(node = 0, options: { background?: boolean } = {}): Promise<FileEntry[]> {
    const demo = this.demoFixture();
    if (demo) {
      if (node === 0) return Promise.resolve([...demo.rootListing]);
      if (node === demo.soundsFolderNode) return Promise.resolve([...demo.sounds]);
      return Promise.resolve([]);
    }
    return this.request((c) => c.listAllFiles(node), options);
  }

  getFileMetadata(node: number): Promise<SoundMetadata | null> {
    const demo = this.demoFixture();
    if (demo) return Promise.resolve(demo.sounds.find((s) => s.nodeId === node)?.metadata ?? null);
    return this.request(async (c) => (await c.getFileMetadata(node)) ?? null);
  }

  getStorageInfo(): Promise<StorageInfo | undefined> {
    const demo = this.demoFixture();
    if (demo) return Promise.resolve({ ...demo.storage });
    return this.request((c) => c.getStorageInfo());
  }

  downloadFile(
    node: number,
    onProgress?: (done: number, total: number) => void,
  ): Promise<DownloadResult> {
    if (this.demoFixture())
      return Promise.resolve({ data: new Uint8Array(0), filename: `${node}.pcm`, size: 0 });
    return this.request((c) => c.downloadFile(node, onProgress));
  }

  /** Writes a sound's settings; its cache row is brought in line with what the slot reads back. */
  setFileMetadata(
    node: number,
    metadata: SoundMetadata,
    options?: SampleWriteOptions,
  ): Promise<void> {
    if (this.demoFixture()) return this.demoWrite();
    return this.request(
      async (c) => {
        try {
          await c.setFileMetadata(node, metadata, options);
        } finally {
          await this.settingsWritten(c, node, options?.slot);
        }
      },
      { write: true },
    );
  }

  /** Renames a slot's sound, writing only its name and format fields. */
  renameSlot(node: number, newName: string, options?: SampleWriteOptions): Promise<void> {
    if (this.demoFixture()) return this.demoWrite();
    return this.request(
      async (c) => {
        try {
          await c.renameSlot(node, newName, options);
        } finally {
          await this.settingsWritten(c, node, options?.slot);
        }
      },
      { write: true },
    );
  }

  deleteFile(node: number): Promise<void> {
    if (this.demoFixture()) return this.demoWrite();
    return this.request((c) => c.deleteFile(node), { write: true });
  }

  uploadRawFile(...args: Parameters<EPDeviceConnection['uploadRawFile']>): Promise<number> {
    if (this.demoFixture()) return this.demoWrite();
    const [, , , target, , isProject, , options] = args;
    return this.request(
      (c) =>
        this.soundWritten(
          c.uploadRawFile(...args),
          isProject ? null : (options?.slot ?? target ?? null),
          options,
        ),
      { write: true },
    );
  }

  /** Sends an audio file of any common format as a sound (converted on the way). */
  uploadFile(...args: Parameters<EPDeviceConnection['uploadFile']>): Promise<number> {
    if (this.demoFixture()) return this.demoWrite();
    const [, , target, , , options] = args;
    return this.request(
      (c) => this.soundWritten(c.uploadFile(...args), options?.slot ?? target ?? null, options),
      { write: true },
    );
  }

  /**
   * A sound write's cache row: what the slot read back once it did, nothing once the write
   * failed (the slot may hold anything by then).
   */
  protected async soundWritten(
    write: Promise<number>,
    slot: number | null,
    options: SampleWriteOptions | undefined,
  ): Promise<number> {
    const cache = this.deps.sampleCache;
    const serial = this.state.currentDevice?.serial;
    try {
      const id = await write;
      const w = options?.written;
      if (cache && serial && w)
        await cache
          .put(serial, w.slot, w.nodeId, w.pcm, w.metadata, w.crc, { fullDeviceRead: true })
          .catch((e: unknown) =>
            sessionLog('warn', `${LOG} Could not cache slot ${w.slot}: ${errorMessage(e)}`),
          );
      return id;
    } catch (e) {
      if (cache && serial && slot) await cache.delete(serial, slot).catch(() => undefined);
      throw e;
    }
  }

  /**
   * After a settings write, a cache row keeps its audio only with the settings the slot reads
   * back now, and only while the device's crc still matches that audio; otherwise it goes.
   */
  protected async settingsWritten(
    c: EPDeviceConnection,
    node: number,
    slot: number | undefined,
  ): Promise<void> {
    const cache = this.deps.sampleCache;
    const serial = this.state.currentDevice?.serial;
    if (!cache || !serial) return;
    const at = slot ?? (await cache.entries(serial)).find((r) => r.nodeId === node)?.slot;
    if (at === undefined) return;
    const row = await cache.get(serial, at);
    if (!row) return;
    try {
      const back = row.nodeId === node ? await c.getFileMetadata(node) : undefined;
      if (back && typeof back.crc === 'number' && crc32(row.data) === back.crc) {
        await cache.put(serial, at, node, row.data, back, back.crc, { fullDeviceRead: true });
        return;
      }
    } catch {
      // Unread or unwritten: the row goes below.
    }
    await cache.delete(serial, at).catch(() => undefined);
  }

  /**
   * Runs a file operation of the caller's own on the connected EP as a request of this context
   * (a write is refused on the demo device), so it is serialised and watched like the others.
   */
  runOnConnection<T>(
    fn: (connection: EPDeviceConnection) => Promise<T>,
    options: { write?: boolean } = {},
  ): Promise<T> {
    if (options.write && this.demoFixture()) return this.demoWrite();
    return this.request(fn, options);
  }

  /** Plays a sound on the device's own speaker. */
  playFile(node: number): Promise<void> {
    if (this.demoFixture()) return Promise.resolve();
    return this.request((c) => c.startPlayback(node));
  }

  stopPlayback(node: number): Promise<void> {
    if (this.demoFixture()) return Promise.resolve();
    return this.request((c) => c.stopPlayback(node));
  }

  /**
   * Books the bytes a write needs on the connected EP, so two transfers that each fit on their
   * own cannot together overfill it; free space that cannot be read is booked, never blocked.
   */
  admitDeviceWrite(neededBytes: number, earlier?: SpaceHold | null): Promise<Admission> {
    const serial = this.state.currentDevice?.serial ?? 'unknown';
    return this.reservations.admitDeviceWrite(
      serial,
      async () => (await this.getStorageInfo()) ?? null,
      neededBytes,
      earlier,
    );
  }

  /**
   * An exclusive session whose operations run as requests of this context; the serial of the
   * connected EP comes with them so a job can check it is still the same device.
   */
  async withExclusiveDeviceSession<T>(
    fn: (session: ExclusiveSessionView) => Promise<T>,
    signal?: AbortSignal,
  ): Promise<T> {
    const demo = this.demoFixture();
    if (demo)
      return fn({
        listFiles: (n) => this.listFiles(n),
        downloadFile: (n) => this.downloadFile(n),
        uploadRawFile: () => this.demoWrite(),
        getFileMetadata: (n) => this.getFileMetadata(n),
        serial: demo.device.serial ?? null,
      });
    if (!this.state.isConnected) throw new Error('No device connected');
    this.noteDeviceUse();
    const connection = this.connection;
    const serial = this.state.currentDevice?.serial ?? null;
    return this.withDeviceJob(async () => {
      try {
        return await connection.withExclusiveSession((fs: SamplerFileSystem) => {
          const run = <R>(op: () => Promise<R>, write = false) =>
            this.activity.request(op, {
              write,
              isBroken: isBrokenError,
              onBroken: (e) => this.brokenReaction(connection, e),
            });
          return fn({
            listFiles: (n) => run(() => fs.listAllFiles(n)),
            downloadFile: (n, p) => run(() => fs.downloadFile(n, p)),
            uploadRawFile: (...a) =>
              run(
                () =>
                  this.soundWritten(
                    connection.transfersOver(fs).uploadRawFile(...a),
                    a[5] ? null : (a[7]?.slot ?? a[3] ?? null),
                    a[7],
                  ),
                true,
              ),
            getFileMetadata: (n) => run(async () => (await fs.getFileMetadata(n)) ?? null),
            serial,
          });
        }, signal);
      } catch (e) {
        if (isDeviceNeedsPowerCycleError(e) && this.connection === connection)
          this.putOnHold(e as Error);
        throw e;
      }
    });
  }
}
