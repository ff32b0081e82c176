// The connection to the usage-analytics service behind one small interface; the wrapper talks
// only to this, and tests give it a recording fake.
import { PostHog } from 'posthog-js-lite';
import type { EventProperties } from '../platform/analytics';
import { isAutomation } from '../platform/automation';
import { isNativeShell } from '../platform/bridge';
import { ANALYTICS_HOST, ANALYTICS_TOKEN } from '../platform/buildSettings';
import { httpRequest, responseText } from '../platform/http';

export interface ExceptionReport {
  name: string;
  message: string;
  stack?: string;
}

export interface AnalyticsBackend {
  capture(event: string, properties: EventProperties): void;
  captureException(error: ExceptionReport, properties: EventProperties): void;
  optIn(): void;
  optOut(): void;
  /** Sends what is queued now instead of at the next interval. */
  flush(): Promise<void>;
}

export interface BackendStart {
  distinctId: string;
  appVersion: string;
  os: string;
}

/** Starts the client, or answers null when this build or run sends nothing. */
export type BackendFactory = (start: BackendStart) => AnalyticsBackend | null;

type PostHogFetchOptions = Parameters<PostHog['fetch']>[1];
type PostHogFetchResponse = Awaited<ReturnType<PostHog['fetch']>>;

// Inside the shell the requests go through the native HTTP client and its fetch scope.
class ShellPostHog extends PostHog {
  override async fetch(url: string, options: PostHogFetchOptions): Promise<PostHogFetchResponse> {
    if (!isNativeShell()) return super.fetch(url, options);
    const body =
      options.body instanceof Blob
        ? new Uint8Array(await options.body.arrayBuffer())
        : options.body;
    const r = await httpRequest({
      method: options.method === 'GET' ? 'GET' : 'POST',
      url,
      headers: options.headers,
      body,
    });
    const text = responseText(r);
    return {
      status: r.status,
      text: async () => text,
      json: async () => JSON.parse(text),
      headers: { get: (name: string) => r.headers[name.toLowerCase()] ?? null },
    };
  }
}

/** The service's client with the connection settings the product uses. */
export const postHogBackend: BackendFactory = (start) => {
  // Builds without a token, and every automated run, never reach the service.
  if (!ANALYTICS_TOKEN || isAutomation()) return null;
  const client = new ShellPostHog(ANALYTICS_TOKEN, {
    host: ANALYTICS_HOST,
    persistence: 'memory',
    autocapture: false,
    captureHistoryEvents: false,
    preloadFeatureFlags: false,
    disableRemoteFeatureFlags: true,
    disableSurveys: true,
    disable_capture_url_hashes: true,
    bootstrap: { distinctId: start.distinctId, isIdentifiedId: true },
  });
  client.register({ $app_version: start.appVersion, $os: start.os });
  return {
    capture: (event, properties) => client.capture(event, properties as never),
    captureException: (error, properties) => {
      const e = new Error(error.message);
      e.name = error.name;
      e.stack = error.stack ?? '';
      client.captureException(e, properties as never);
    },
    optIn: () => void client.optIn(),
    optOut: () => void client.optOut(),
    flush: () => client.flush(),
  };
};
