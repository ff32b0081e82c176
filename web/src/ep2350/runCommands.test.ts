// @vitest-environment node
import { afterEach, describe, expect, it } from 'vitest';
import { createFakeBridge } from '../../test-support/fakeBridge';
import { FakeMic } from '../../test-support/ep2350/fakeMic';
import { setBridgeTransport } from '../platform/bridge';
import { ep2350RunCommands as commands } from './runCommands';

// The hash of a config the mic no longer holds.
const STALE_SHA = 'e'.repeat(64);

async function sha256(text: string) {
  const digest = new Uint8Array(
    await crypto.subtle.digest('SHA-256', new TextEncoder().encode(text)),
  );
  return [...digest].map((b) => b.toString(16).padStart(2, '0')).join('');
}

function withMic() {
  const mic = new FakeMic({ files: { 'config.json': '{"v":1}' } });
  const bridge = createFakeBridge(mic.handlers());
  setBridgeTransport(bridge);
  return { mic, bridge };
}

afterEach(() => setBridgeTransport(null));

describe('the run commands', () => {
  it('write a config from the one the page started from, and refuse a stale one', async () => {
    const { mic } = withMic();
    await expect(commands.writeConfig(mic.path, '{}', STALE_SHA)).rejects.toBe(
      'The mic changed since you opened this, so nothing was written.',
    );
    const reply = await commands.writeConfig(mic.path, '{"v":2}', await sha256('{"v":1}'));
    expect(reply.outcome).toMatchObject({ finished: { exceptions: [], movedAside: [] } });
    expect(typeof reply.recoveryPointId).toBe('string');
    expect(mic.text('config.json')).toBe('{"v":2}');
  });

  it('list and dismiss unfinished runs, which block a write on the same mic', async () => {
    const { mic } = withMic();
    mic.runs.push({ journal: { operationId: 'op-1', pairingId: mic.pairingId! } });
    Object.assign(mic.runs[0], { source: { type: 'backup', backup_id: 'rp' }, supersedes: [] });
    expect((await commands.unfinishedRuns()).map((r) => r.journal.operationId)).toEqual(['op-1']);
    await expect(commands.writeConfig(mic.path, '{}', await sha256('{"v":1}'))).rejects.toBe(
      'An earlier change to this mic did not finish. Resume or dismiss it first.',
    );
    await commands.dismissRun('op-1');
    expect(await commands.unfinishedRuns()).toEqual([]);
  });

  it.each([
    ['ep2350_write_config', () => commands.writeConfig('/m', '{}', 'absent'), { outcome: 'done' }],
    ['ep2350_unfinished_runs', () => commands.unfinishedRuns(), [{ journal: {} }]],
    ['ep2350_kept_notes', () => commands.keptNotes('p', '/m'), [{ operationId: 1 }]],
    ['ep2350_devices', () => commands.devices(), { devices: [], bootVolumes: [] }],
    ['ep2350_state_firmware', () => commands.stateFirmware('p', '1'), null],
  ])('reject a reply of the wrong shape from %s', async (command, call, reply) => {
    setBridgeTransport(createFakeBridge({ [command]: () => reply }));
    await expect(call()).rejects.toThrow(`${command} answered an unexpected reply`);
  });
});
