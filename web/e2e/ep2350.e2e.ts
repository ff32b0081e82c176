import { describe, expect, it } from 'vitest';
import { headlessSuite, type PageBridge } from './fixtures';

// The EP-2350 commands from the page, through kestrin-headless, against a folder the test build's
// volume layer presents as a confirmed mic.
declare const window: { __kestrinBridge: PageBridge };

const suite = headlessSuite();

interface Scan {
  volumes: { path: string; identity: { writeEligible: boolean; pairingId: string | null } }[];
  bootVolumes: unknown[];
}

describe('EP-2350 commands through kestrin-headless', () => {
  it('finds a mic, reads it, backs it up and refuses an eject while the disk is busy', async () => {
    const result = await suite.page.evaluate(async () => {
      const b = window.__kestrinBridge;
      const failure = (p: Promise<unknown>) =>
        p.then(
          () => 'resolved',
          (e: unknown) => e,
        );
      const { path } = (await b.invoke('plugin:kestrin-test|ep2350_add_mic', {
        name: 'TINGDISK',
        disk: 'sdb',
        serial: 'EP2350-0042',
      })) as { path: string };
      const scan = (await b.invoke('scan_ep2350_volumes', {})) as Scan;
      const config = (await b.invoke('read_ep2350_file', {
        volume: path,
        name: 'config.json',
      })) as Uint8Array;
      const baseline = (await b.invoke('ep2350_take_backup', {
        path,
        kind: 'user-baseline',
        reason: 'before editing',
      })) as { id: string; pinned: boolean };
      const backups = (await b.invoke('ep2350_backups', {
        pairingId: 'usb-EP2350_0042',
      })) as { id: string }[];
      await b.invoke('plugin:kestrin-test|ep2350_queue_eject', {
        kind: 'refused',
        detail: 'Error unmounting /dev/sdb: target is busy',
      });
      const busy = await failure(b.invoke('ep2350_eject', { path }));
      const ejected = await b.invoke('ep2350_eject', { path });
      return {
        path,
        volume: scan.volumes[0],
        config: new TextDecoder().decode(config),
        pinned: baseline.pinned,
        listed: backups.map((x) => x.id).includes(baseline.id),
        busy,
        ejected,
      };
    });
    expect(result.volume).toMatchObject({
      path: result.path,
      identity: { writeEligible: true, pairingId: 'usb-EP2350_0042' },
    });
    expect(result.config).toBe('{}');
    expect(result.pinned).toBe(true);
    expect(result.listed).toBe(true);
    expect(result.busy).toBe(
      "The mic's disk is busy, so it could not be ejected. Close any file manager window or app using it and try again.",
    );
    expect(result.ejected).toBeNull();
  });

  it('keeps the page state between calls', async () => {
    const state = await suite.page.evaluate(async () => {
      const b = window.__kestrinBridge;
      await b.invoke('ep2350_state_set', { key: 'draft:usb-1', value: { b: 1, a: [true] } });
      await b.invoke('ep2350_state_set', { key: 'gone', value: null });
      return b.invoke('ep2350_state_load', {});
    });
    expect(state).toEqual({ 'draft:usb-1': { a: [true], b: 1 } });
  });
});
