// The usage-analytics wrapper: owns the consent record, the install's random identity, the
// client and the device context. Nothing is sent without consent, and no call fails its caller
// apart from `setEnabled` and `markConsentAsked`, whose callers report a record not saved.
import type { AnalyticsClient, ErrorDetails, EventProperties } from '../platform/analytics';
import { log, scrubPaths } from '../platform/log';
import { modelClass } from '../sampler/usage';
import type { AnalyticsBackend, BackendFactory } from './backend';
import type { SettingsStorage, TelemetrySettings } from './telemetrySettings';

export interface WrapperDeps {
  storage: SettingsStorage;
  startBackend: BackendFactory;
  /** The operating-system name; rejects when it cannot be read. */
  osName: () => Promise<string>;
  appVersion: () => Promise<string>;
  newId: () => string;
  now: () => Date;
  /** The current view for error reports. */
  currentView: () => string;
  /** Where uncaught errors and unhandled rejections surface (the window). */
  uncaughtErrors?: EventTarget;
}

export interface DeviceInfo {
  /** The device's product name or model key. */
  product?: string | null;
  name?: string | null;
  osVersion?: string | null;
}

const FIRMWARE = /^\d{1,4}(?:\.\d{1,4}){0,3}$/;
const COMPONENT_STACK_LIMIT = 2000;
/** Distinct uncaught errors reported per page: an error thrown in a loop is one report. */
const UNCAUGHT_LIMIT = 20;

export function deviceContextOf(d: DeviceInfo): { device_model: string; device_firmware: string } {
  const model = modelClass(d.product || d.name);
  const fw = (d.osVersion ?? '').trim();
  return { device_model: model, device_firmware: FIRMWARE.test(fw) ? fw : 'unknown' };
}

export class AnalyticsWrapper implements AnalyticsClient {
  private settingsValue: TelemetrySettings | null = null;
  private initialized = false;
  private sdkStarted = false;
  private backend: AnalyticsBackend | null = null;
  private os = 'unknown';
  private version = '';
  private device: { device_model: string; device_firmware: string } | null = null;
  private pendingAppOpened: EventProperties | null = null;
  private readonly consentListeners = new Set<() => void>();
  private initRun: Promise<void> | null = null;
  private loadRun: Promise<TelemetrySettings> | null = null;
  private idRun: Promise<string> | null = null;
  private watchingUncaught = false;
  private readonly uncaughtSent = new Set<string>();

  constructor(private readonly deps: WrapperDeps) {}

  // ---- state -----------------------------------------------------------------------------------

  private loadSettings(): Promise<TelemetrySettings> {
    if (this.settingsValue) return Promise.resolve(this.settingsValue);
    this.loadRun ??= this.deps.storage.load().then((s) => {
      // A choice recorded without the question having been asked is no consent.
      if (!s.consentAskedAt) s.enabled = false;
      this.settingsValue ??= s;
      return this.settingsValue;
    });
    return this.loadRun;
  }

  /** Loads the settings, makes the identity, reads the system and starts the client with consent. */
  initialize(): Promise<void> {
    if (this.initialized) return Promise.resolve();
    this.initRun ??= this.runInitialize().catch((e) => {
      this.initRun = null;
      this.loadRun = null;
      log('error', `Failed to initialize analytics: ${String(e)}`);
      throw e;
    });
    return this.initRun;
  }

  private async runInitialize() {
    await this.loadSettings();
    await this.getMachineId();
    this.os = await this.deps.osName().catch(() => 'unknown');
    this.version = await this.deps.appVersion();
    this.initialized = true;
    this.watchUncaught();
    if (this.hasConsent()) this.startClient();
  }

  // The client has no automatic exception capture of its own.
  private watchUncaught() {
    const target = this.deps.uncaughtErrors;
    if (!target || this.watchingUncaught) return;
    this.watchingUncaught = true;
    target.addEventListener('error', (e) => {
      const ev = e as ErrorEvent;
      this.reportUncaught(ev.error ?? ev.message);
    });
    target.addEventListener('unhandledrejection', (e) =>
      this.reportUncaught((e as PromiseRejectionEvent).reason),
    );
  }

  private reportUncaught(error: unknown) {
    this.safely(() => {
      if (!this.canCapture()) return;
      const name = error instanceof Error ? error.name : 'Error';
      const message = error instanceof Error ? error.message : String(error);
      const key = `${name}: ${message}`;
      if (this.uncaughtSent.has(key) || this.uncaughtSent.size >= UNCAUGHT_LIMIT) return;
      this.uncaughtSent.add(key);
      this.trackError(name, 'uncaught', {
        message,
        stack: error instanceof Error ? error.stack : undefined,
      });
    });
  }

  isInitialized(): boolean {
    return this.initialized;
  }

  async getSettings(): Promise<TelemetrySettings> {
    return { ...(await this.loadSettings()) };
  }

  /** The install's identity, made and saved once; concurrent callers share one. */
  getMachineId(): Promise<string> {
    if (this.settingsValue?.machineId) return Promise.resolve(this.settingsValue.machineId);
    this.idRun ??= (async () => {
      const s = await this.loadSettings();
      if (!s.machineId) {
        s.machineId = this.deps.newId();
        // An identity that cannot be saved still serves this page.
        await this.deps.storage.save({ ...s }).catch(() => {});
      }
      return s.machineId;
    })().finally(() => {
      this.idRun = null;
    });
    return this.idRun;
  }

  hasConsent(): boolean {
    const s = this.settingsValue;
    return !!s && s.enabled && !!s.consentAskedAt;
  }

  canCapture(): boolean {
    return this.initialized && this.sdkStarted && this.hasConsent();
  }

  hasAskedConsent(): boolean {
    return !!this.settingsValue?.consentAskedAt;
  }

  async settings(): Promise<{ enabled: boolean; machineId: string }> {
    const s = await this.loadSettings();
    return { enabled: this.hasConsent(), machineId: s.machineId };
  }

  private startClient() {
    if (this.sdkStarted) return;
    const machineId = this.settingsValue?.machineId ?? '';
    try {
      this.backend = this.deps.startBackend({
        distinctId: machineId,
        appVersion: this.version,
        os: this.os,
      });
    } catch (e) {
      log('warn', `[Analytics] The analytics client did not start: ${String(e)}`);
      this.backend = null;
    }
    this.sdkStarted = this.backend !== null;
  }

  // ---- consent ---------------------------------------------------------------------------------

  /** The user's answer: saves it, then starts, opts in or opts out the client. */
  async setEnabled(on: boolean): Promise<void> {
    const s = await this.loadSettings();
    const before = this.hasConsent();
    const firstAnswer = !s.consentAskedAt;
    const machineId = s.machineId || (await this.getMachineId());
    const next: TelemetrySettings = {
      enabled: on,
      consentAskedAt: s.consentAskedAt ?? this.deps.now().toISOString(),
      machineId,
    };
    await this.deps.storage.save(next);
    Object.assign(s, next);
    if (on) {
      if (!this.sdkStarted) {
        if (this.initialized) this.startClient();
      } else this.safely(() => this.backend?.optIn());
    } else if (this.sdkStarted) this.safely(() => this.backend?.optOut());

    if (on && firstAnswer && this.pendingAppOpened) {
      const p = this.pendingAppOpened;
      this.pendingAppOpened = null;
      this.track('app_opened', p);
    }
    if (!before && this.hasConsent()) {
      for (const l of [...this.consentListeners]) this.safely(l);
    }
  }

  async markConsentAsked(): Promise<void> {
    const s = await this.loadSettings();
    if (s.consentAskedAt) return;
    const next = { ...s, consentAskedAt: this.deps.now().toISOString() };
    await this.deps.storage.save(next);
    Object.assign(s, next);
  }

  onConsentGranted(listener: () => void): () => void {
    this.consentListeners.add(listener);
    return () => this.consentListeners.delete(listener);
  }

  // ---- events ----------------------------------------------------------------------------------

  private safely(f: () => void) {
    try {
      f();
    } catch {
      // Analytics never fails its caller.
    }
  }

  track(name: string, properties?: EventProperties): void {
    this.safely(() => {
      if (!this.hasConsent() || !this.sdkStarted || !this.backend) return;
      this.backend.capture(name, { ...(properties ?? {}) });
    });
  }

  /** Before the consent question has been answered the event waits for the answer. */
  trackAppOpened(firstRun: boolean): void {
    if (!this.hasAskedConsent()) {
      this.pendingAppOpened = { first_run: firstRun };
      return;
    }
    this.track('app_opened', { first_run: firstRun });
  }

  /** Sends the queued events now; never fails. */
  async flush(): Promise<void> {
    try {
      await this.backend?.flush();
    } catch {
      // Events that could not go are dropped.
    }
  }

  setDeviceContext(device: DeviceInfo | null): void {
    this.safely(() => {
      this.device = device ? deviceContextOf(device) : null;
    });
  }

  trackError(
    name: string,
    module: string,
    details: ErrorDetails = {},
    extra: EventProperties = {},
  ): void {
    this.safely(() => {
      if (!this.canCapture() || !this.backend) return;
      // Messages and stacks can name the user's folders.
      const properties: EventProperties = {
        module,
        current_view: details.currentView ?? this.deps.currentView(),
        ...(this.device ?? {}),
        ...extra,
      };
      if (details.componentStack)
        properties.component_stack = scrubPaths(details.componentStack).slice(
          0,
          COMPONENT_STACK_LIMIT,
        );
      this.backend.captureException(
        {
          name,
          message: scrubPaths(details.message || name),
          stack: details.stack ? scrubPaths(details.stack) : undefined,
        },
        properties,
      );
    });
  }
}
