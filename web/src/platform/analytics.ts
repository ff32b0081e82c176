// The seam every area sends usage events through. The usage-analytics wrapper installs itself
// with `setAnalyticsClient`; until then (and whenever it fails) events go nowhere. Nothing here
// ever throws to the caller.

export type EventProperties = Record<string, unknown>;

export interface ErrorDetails {
  message?: string;
  stack?: string;
  componentStack?: string;
  currentView?: string;
}

export interface AnalyticsClient {
  track(name: string, properties?: EventProperties): void;
  trackError(name: string, module: string, details?: ErrorDetails, extra?: EventProperties): void;
  /** Whether exception capture is allowed now (initialised, started and consented). */
  canCapture(): boolean;
  /** Telemetry settings for the diagnostic export; null when they cannot be read. */
  settings(): Promise<{ enabled: boolean; machineId: string } | null>;
  /** Sends the queued events now (the window is closing). */
  flush?(): Promise<void>;
}

let client: AnalyticsClient | null = null;

export function setAnalyticsClient(c: AnalyticsClient | null): void {
  client = c;
}

export function track(name: string, properties?: EventProperties): void {
  try {
    client?.track(name, properties);
  } catch {
    // Analytics never fails its caller.
  }
}

export function trackError(
  name: string,
  module: string,
  details?: ErrorDetails,
  extra?: EventProperties,
): void {
  try {
    client?.trackError(name, module, details, extra);
  } catch {
    // Insights are best effort: a failing client must not turn a reported error into a new one.
  }
}

export function canCapture(): boolean {
  try {
    return client?.canCapture() ?? false;
  } catch {
    return false;
  }
}

export async function analyticsSettings(): Promise<{ enabled: boolean; machineId: string } | null> {
  if (!client) return null;
  try {
    return await client.settings();
  } catch {
    return null;
  }
}

/** Sends the queued events now; never fails. */
export async function flushAnalytics(): Promise<void> {
  try {
    await client?.flush?.();
  } catch {
    // Events still queued are lost with the page; flushing must never block closing it.
  }
}
