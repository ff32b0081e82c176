// The build's settings, read from the environment of `vite build`: the usage-analytics project
// token and ingestion host, the public key that signs update downloads, and the distribution
// channel. None belongs in the source. Unset values build a program that sends no usage data
// and verifies no update download.
import pkg from './package.json' with { type: 'json' };

const TOKEN = /^phc_[A-Za-z0-9]{43}$/;
const KEY = /^[0-9a-fA-F]{64}$/;

function setting(env: NodeJS.ProcessEnv, name: string, rule: RegExp | null, fallback = ''): string {
  const value = (env[name] ?? '').trim();
  if (value === '') return fallback;
  if (rule && !rule.test(value)) throw new Error(`${name} is not in the expected form`);
  return value;
}

export function buildDefines(env: NodeJS.ProcessEnv = process.env): Record<string, string> {
  return {
    __APP_VERSION__: JSON.stringify(pkg.version),
    __KESTRIN_ANALYTICS_TOKEN__: JSON.stringify(setting(env, 'KESTRIN_ANALYTICS_TOKEN', TOKEN)),
    __KESTRIN_ANALYTICS_HOST__: JSON.stringify(
      setting(
        env,
        'KESTRIN_ANALYTICS_HOST',
        /^https:\/\/[^\s/]+$/,
        'https://ingest.telemetry.kestrin.app',
      ),
    ),
    __KESTRIN_UPDATE_PUBLIC_KEY__: JSON.stringify(
      setting(env, 'KESTRIN_UPDATE_PUBLIC_KEY', KEY).toLowerCase(),
    ),
    __KESTRIN_DISTRIBUTION_CHANNEL__: JSON.stringify(
      setting(env, 'KESTRIN_DISTRIBUTION_CHANNEL', /^(direct|play)$/, 'direct'),
    ),
  };
}

/** Unit tests never see the build machine's settings. */
export function testDefines(): Record<string, string> {
  return buildDefines({});
}
