import { unzipSync, strFromU8 } from 'fflate';
import { afterEach, describe, expect, it } from 'vitest';
import { setBridgeTransport } from '../platform/bridge';
import { sessionLog } from '../platform/log';
import { createFakeBridge } from '../../test-support/fakeBridge';
import {
  buildDiagnosticZip,
  diagnosticZipName,
  makeDiagnosticZip,
  sessionLogFile,
  supportInfoText,
  type SupportFacts,
} from './diagnostics';

afterEach(() => {
  setBridgeTransport(null);
  sessionLog.clear();
});

const facts: SupportFacts = {
  now: new Date('2026-03-04T23:30:00Z'),
  version: '1.9.0',
  duration: '1m 5s',
  verbose: false,
  telemetry: null,
  device: { product: 'EP-133 K.O. II', serial: 'X1', softwareVersion: '2.0.1' },
  tosAccepted: true,
  tosAcceptedAt: '2026-01-01T00:00:00.000Z',
  system: { platform: 'linux', arch: 'x86_64', version: '6.1' },
  cache: { count: 12, bytes: 1536 },
  browser: { userAgent: 'UA', language: 'en-GB', online: true },
};

describe('diagnostic export', () => {
  it('writes the summary sections in order', () => {
    const text = supportInfoText(facts);
    expect(text.split('\n').filter((l) => l.startsWith('---'))).toEqual([
      '--- Application Info ---',
      '--- Analytics Correlation ---',
      '--- Connected Device ---',
      '--- Legal Acceptance ---',
      '--- System Info ---',
      '--- Cache Statistics ---',
      '--- Browser Info ---',
      '--- Additional Notes ---',
    ]);
    expect(text).toContain('Machine ID: N/A\nTelemetry: Unknown');
    expect(text).toContain('Firmware: v2.0.1\nSKU: N/A');
    expect(text).toContain('Cache Size: 1.50 KB');
    expect(
      text.endsWith('(Add any relevant information about the issue you are experiencing)\n'),
    ).toBe(true);
    expect(supportInfoText({ ...facts, device: null })).toContain(
      '--- Connected Device ---\nDevice: Not connected\n\n',
    );
  });

  it('names the ZIP by the UTC date', () => {
    expect(diagnosticZipName(new Date('2026-03-04T23:30:00-05:00'))).toBe(
      'kestrin-support-2026-03-05.zip',
    );
  });

  it('holds the summary, the session log and the native logs', () => {
    const zip = unzipSync(
      buildDiagnosticZip(facts, sessionLogFile(0, '3s', '(No logs captured this session)'), [
        { filename: 'session.log', content: 'native' },
      ]),
    );
    expect(Object.keys(zip).sort()).toEqual([
      'current-session.log',
      'session.log',
      'support-info.txt',
    ]);
    expect(strFromU8(zip['current-session.log'])).toBe(
      '=== Current Session (0 entries, duration: 3s) ===\n\n(No logs captured this session)',
    );
  });

  it('outside the native shell holds only the summary and this session', async () => {
    const { name, bytes } = await makeDiagnosticZip(new Date('2026-05-06T10:00:00Z'));
    expect(name).toBe('kestrin-support-2026-05-06.zip');
    const zip = unzipSync(bytes);
    expect(Object.keys(zip).sort()).toEqual(['current-session.log', 'support-info.txt']);
    expect(strFromU8(zip['support-info.txt'])).toContain('Platform: web');
  });

  it('reads the native logs and the system inside the shell', async () => {
    setBridgeTransport(
      createFakeBridge({
        'plugin:app|version': () => '1.9.0',
        'plugin:os|platform': () => 'linux',
        'plugin:os|arch': () => 'x86_64',
        'plugin:os|version': () => '6.1.0',
        'plugin:store|load': () => 1,
        'plugin:store|reload': () => {
          throw { code: 'not-found', message: 'none' };
        },
        'plugin:store|get': () => [null, false],
        'plugin:fs|read_dir': () => [
          { name: 'session.log', isFile: true, isDirectory: false, isSymlink: false },
        ],
        'plugin:fs|read_text_file': () => new TextEncoder().encode('[native line]'),
      }),
    );
    const zip = unzipSync((await makeDiagnosticZip()).bytes);
    expect(strFromU8(zip['session.log'])).toBe('[native line]');
    expect(strFromU8(zip['support-info.txt'])).toContain('Architecture: x86_64\nOS Version: 6.1.0');
  });
});
