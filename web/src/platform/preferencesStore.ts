// A versioned key-value store for small records: loads once, answers from memory, batches
// writes, sets damaged data aside, and never writes over data from a newer schema.
import { isNativeShell } from './bridge';
import {
  errorText,
  localStorageAccess,
  looksDamaged,
  nativeStoreAccess,
  type KeyValueStorage,
  type StorageAccess,
} from './keyValueStorage';

export type StoreStatus = 'loading' | 'ready' | 'memory' | 'recovered' | 'readonly';
export type StorePhase = 'load' | 'recover' | 'migrate' | 'write';

export const SCHEMA_KEY = '__schemaVersion';
export const NOT_SAVED = 'Preferences could not be saved';

export interface PreferencesStoreOptions<T extends object> {
  defaults: T;
  schemaVersion: number;
  fileName?: string;
  /** Field → key in the native store file (local storage uses the field names). */
  storedKeys?: Partial<Record<keyof T & string, string>>;
  migrate?: (entries: Record<string, unknown>, fromVersion: number) => Record<string, unknown>;
  validators?: Partial<Record<keyof T & string, (value: unknown) => boolean>>;
  writeDelayMs?: number;
  flushOnHide?: boolean;
  onError?: (phase: StorePhase, error: unknown) => void;
  isDamage?: (error: unknown) => boolean;
  localStorageKey: string;
  /** How the storage is reached; by default the native store file inside the shell, else local storage. */
  access?: StorageAccess;
  now?: () => number;
}

type Listener<V> = (value: V, old: V) => void;

function validAgainstDefault(value: unknown, def: unknown): boolean {
  if (def === null) return true;
  if (Array.isArray(def)) return Array.isArray(value);
  if (typeof def === 'object')
    return typeof value === 'object' && value !== null && !Array.isArray(value);
  if (typeof def === 'number') return typeof value === 'number' && Number.isFinite(value);
  return typeof value === typeof def;
}

const DELETE = undefined;

export class PreferencesStore<T extends object> {
  status: StoreStatus = 'loading';
  private readonly o: Required<Omit<PreferencesStoreOptions<T>, 'migrate' | 'onError' | 'access'>> &
    PreferencesStoreOptions<T>;
  private storage: KeyValueStorage | null = null;
  private writesOn = false;
  private readonly values = new Map<string, unknown>(); // fields with a present value
  private readonly raw = new Map<string, unknown>();
  private readonly queue = new Map<string, unknown>(); // stored key → value, undefined deletes
  private readonly loadingChanges = new Map<string, unknown>();
  private readonly listeners = new Map<string, Set<Listener<unknown>>>();
  private loadPromise: Promise<void> | null = null;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private writeChain: Promise<unknown> = Promise.resolve();
  private saveChain: Promise<unknown> = Promise.resolve();
  private writeFailures = 0;
  private fieldOfKey = new Map<string, string>();

  constructor(options: PreferencesStoreOptions<T>) {
    this.o = {
      fileName: 'preferences.dat',
      storedKeys: {},
      validators: {},
      writeDelayMs: 250,
      flushOnHide: true,
      isDamage: looksDamaged,
      now: Date.now,
      ...options,
    };
  }

  private fields(): string[] {
    return Object.keys(this.o.defaults);
  }

  private access(): StorageAccess {
    this.o.access ??= isNativeShell()
      ? nativeStoreAccess(this.o.fileName)
      : localStorageAccess(this.o.localStorageKey);
    return this.o.access;
  }

  /** The key a field is stored under: the mapped name in a native store file. */
  storedKey(field: keyof T & string): string {
    return this.access().mapsKeys ? (this.o.storedKeys[field] ?? field) : field;
  }

  private report(phase: StorePhase, e: unknown) {
    try {
      this.o.onError?.(phase, e);
    } catch {
      // Error reporting never fails the store.
    }
  }

  init(): Promise<void> {
    this.loadPromise ??= this.load();
    return this.loadPromise;
  }

  private async load(): Promise<void> {
    const access = this.access();
    this.buildKeyMap();
    let entries: Record<string, unknown> = {};
    let status: StoreStatus = 'ready';
    try {
      this.storage = await access.open();
      entries = await this.storage.readAll();
    } catch (e) {
      this.storage = null;
      this.report('load', e);
      status = 'memory';
      if (this.o.isDamage(e)) {
        try {
          await access.setAside(this.o.now());
          this.storage = await access.openEmpty();
          status = 'recovered';
        } catch (e2) {
          this.storage = null;
          this.report('recover', e2);
        }
      }
    }
    this.writesOn = this.storage !== null;

    const v = entries[SCHEMA_KEY];
    const version = typeof v === 'number' && Number.isFinite(v) ? v : 0;
    if (version > this.o.schemaVersion) {
      this.writesOn = false;
      if (status === 'ready') status = 'readonly';
    }
    const before = { ...entries };
    let migrated = false;
    let migrationOk = true;
    const hasEntries = Object.keys(entries).some((k) => k !== SCHEMA_KEY);
    if (version < this.o.schemaVersion && this.o.migrate && hasEntries) {
      try {
        entries = this.o.migrate({ ...entries }, version);
        migrated = true;
      } catch (e) {
        migrationOk = false;
        this.report('migrate', e);
      }
    }

    for (const [key, value] of Object.entries(entries)) {
      if (key === SCHEMA_KEY) continue;
      const field = this.fieldOfKey.get(key);
      if (field !== undefined) {
        if (this.valid(field, value)) this.values.set(field, value);
      } else {
        this.raw.set(key, value);
      }
    }

    if (this.writesOn) {
      if (migrated) {
        for (const [k, val] of Object.entries(entries))
          if (k !== SCHEMA_KEY && JSON.stringify(before[k]) !== JSON.stringify(val))
            this.queue.set(k, val);
        for (const k of Object.keys(before))
          if (k !== SCHEMA_KEY && !(k in entries)) this.queue.set(k, DELETE);
      }
      if (version < this.o.schemaVersion && migrationOk)
        this.queue.set(SCHEMA_KEY, this.o.schemaVersion);
    }

    this.status = status;
    // Changes made while loading win over what was stored.
    for (const [key, value] of this.loadingChanges) {
      const field = this.fieldOfKey.get(key);
      if (field !== undefined) {
        if (value === DELETE) this.values.delete(field);
        else this.values.set(field, value);
      } else if (value === DELETE) this.raw.delete(key);
      else this.raw.set(key, value);
      if (this.writesOn) this.queue.set(key, value);
    }
    this.loadingChanges.clear();
    if (this.queue.size > 0 && this.writesOn) this.schedule();
    this.watchPage();
    // Subscribers see values that loading changed.
    for (const field of this.fields()) this.notify(field, undefined, true);
  }

  private buildKeyMap() {
    this.fieldOfKey = new Map(
      this.fields().map((f) => [this.storedKey(f as keyof T & string), f] as const),
    );
  }

  private valid(field: string, value: unknown): boolean {
    const check = this.o.validators[field as keyof T & string];
    if (check) return check(value);
    return validAgainstDefault(value, (this.o.defaults as Record<string, unknown>)[field]);
  }

  private watchPage() {
    if (!this.o.flushOnHide || typeof document === 'undefined') return;
    const flush = () => void this.flush().catch(() => {});
    document.addEventListener('visibilitychange', () => {
      if (document.visibilityState === 'hidden') flush();
    });
    window.addEventListener('pagehide', flush);
  }

  // ---- reading and changing ------------------------------------------------------------------

  get<K extends keyof T & string>(field: K): T[K] {
    return (this.values.has(field) ? this.values.get(field) : this.o.defaults[field]) as T[K];
  }

  has(field: keyof T & string): boolean {
    return this.values.has(field);
  }

  set<K extends keyof T & string>(field: K, value: T[K]): void {
    const old = this.get(field);
    this.values.set(field, value);
    this.change(this.storedKey(field), value);
    this.notify(field, old);
  }

  reset(field: keyof T & string): void {
    const old = this.get(field);
    this.values.delete(field);
    this.change(this.storedKey(field), DELETE);
    this.notify(field, old);
  }

  getRaw(key: string): unknown {
    return this.raw.get(key);
  }

  rawKeys(): string[] {
    return [...this.raw.keys()];
  }

  setRaw(key: string, value: unknown): void {
    this.raw.set(key, value);
    this.change(key, value);
  }

  removeRaw(key: string): void {
    this.raw.delete(key);
    this.change(key, DELETE);
  }

  subscribe<K extends keyof T & string>(field: K, listener: Listener<T[K]>): () => void {
    if (!this.listeners.has(field)) this.listeners.set(field, new Set());
    const set = this.listeners.get(field)!;
    set.add(listener as Listener<unknown>);
    return () => set.delete(listener as Listener<unknown>);
  }

  private lastNotified = new Map<string, unknown>();

  private notify(field: string, old: unknown, fromLoad = false) {
    const value = this.get(field as keyof T & string);
    const previous = fromLoad
      ? this.lastNotified.has(field)
        ? this.lastNotified.get(field)
        : (this.o.defaults as Record<string, unknown>)[field]
      : old;
    this.lastNotified.set(field, value);
    if (JSON.stringify(previous) === JSON.stringify(value)) return;
    for (const l of this.listeners.get(field) ?? []) {
      try {
        l(value, previous);
      } catch {
        // A failing listener does not stop the others.
      }
    }
  }

  private change(key: string, value: unknown) {
    if (this.status === 'loading') {
      this.loadingChanges.set(key, value);
      return;
    }
    if (!this.writesOn) return;
    this.queue.set(key, value);
    this.schedule();
  }

  private schedule() {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      this.timer = null;
      void this.write();
    }, this.o.writeDelayMs);
  }

  // ---- writing ---------------------------------------------------------------------------------

  /** Queues one write of everything pending; resolves whether it succeeded. */
  private write(): Promise<boolean> {
    const run = this.writeChain.then(async () => {
      if (!this.writesOn || !this.storage || this.queue.size === 0) return true;
      const batch = new Map(this.queue);
      this.queue.clear();
      try {
        await this.storage.write(batch);
        return true;
      } catch (e) {
        // Put back what has not been changed again since.
        for (const [k, v] of batch) if (!this.queue.has(k)) this.queue.set(k, v);
        this.writeFailures++;
        this.report('write', e);
        return false;
      }
    });
    this.writeChain = run.catch(() => false);
    return run;
  }

  async flush(): Promise<void> {
    await this.init();
    if (this.timer !== null) {
      clearTimeout(this.timer);
      this.timer = null;
    }
    await this.write();
  }

  /** Writes now, after any earlier save; rejects when nothing could be kept. */
  save(): Promise<void> {
    const run = this.saveChain.then(async () => {
      await this.init();
      if (!this.writesOn) throw new Error(NOT_SAVED);
      const failuresBefore = this.writeFailures;
      await this.flush();
      if (this.writeFailures !== failuresBefore) throw new Error(NOT_SAVED);
    });
    this.saveChain = run.catch(() => {});
    return run;
  }

  /** The stored value of a key read afresh, after every queued write. */
  async readPersisted(key: string): Promise<unknown> {
    await this.init();
    await this.writeChain;
    if (!this.storage) return undefined;
    return this.storage.read(key);
  }

  /** Whether changes are being kept (not readonly or memory only). */
  get persists(): boolean {
    return this.writesOn;
  }
}

export { errorText };
