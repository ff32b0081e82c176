// What the EP-2350 commands answer, run against the fake mic and the real commands through
// kestrin-headless, so the double the page's tests use cannot drift from the commands it stands
// for. Cases may share one host: each makes a mic of its own and looks only at it.
import { describe, expect, it } from 'vitest';

export interface MicWorld {
  /** A JSON call, or (with `args`) bytes as the raw body with their arguments beside them. */
  invoke(
    command: string,
    payload?: Record<string, unknown> | Uint8Array,
    args?: Record<string, unknown>,
  ): Promise<unknown>;
  /** Connects a confirmed mic holding these files; answers its mount path. */
  addMic(name: string, files: Record<string, string>): Promise<string>;
}

interface ScannedVolume {
  path: string;
  name: string;
  hasConfig: boolean;
  files: { name: string; size: number }[];
  totalBytes: number | null;
  freeBytes: number | null;
  identity: { writeEligible: boolean; pairingId: string | null; blockers: string[] };
}

let made = 0;
const fresh = () => `MIC${++made}${Math.random().toString(36).slice(2, 6).toUpperCase()}`;
const text = (bytes: unknown) => new TextDecoder().decode(bytes as Uint8Array);
async function sha256(value: string) {
  const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(value));
  return [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, '0')).join('');
}

/** A mono 16-bit WAV at 48 kHz whose samples differ from one to the next. */
function monoWav(frames: number): Uint8Array {
  const b = new Uint8Array(44 + frames * 2);
  const v = new DataView(b.buffer);
  const text = (at: number, s: string) => [...s].forEach((c, i) => (b[at + i] = c.charCodeAt(0)));
  text(0, 'RIFF');
  v.setUint32(4, 36 + frames * 2, true);
  text(8, 'WAVEfmt ');
  v.setUint32(16, 16, true);
  v.setUint16(20, 1, true);
  v.setUint16(22, 1, true);
  v.setUint32(24, 48000, true);
  v.setUint32(28, 96000, true);
  v.setUint16(32, 2, true);
  v.setUint16(34, 16, true);
  text(36, 'data');
  v.setUint32(40, frames * 2, true);
  for (let i = 0; i < frames; i++) v.setInt16(44 + 2 * i, (i * 37) % 30000, true);
  return b;
}

export function micContract(label: string, open: () => MicWorld): void {
  describe(`the EP-2350 commands: ${label}`, () => {
    it('scans a mic with its files, sizes and a confirmed identity', async () => {
      const world = open();
      const name = fresh();
      const path = await world.addMic(name, { 'config.json': '{"name":"x"}', 'a.wav': 'RIFF' });
      const scan = (await world.invoke('scan_ep2350_volumes', {})) as {
        volumes: ScannedVolume[];
        bootVolumes: unknown[];
      };
      expect(Array.isArray(scan.bootVolumes)).toBe(true);
      const v = scan.volumes.find((x) => x.path === path)!;
      expect(v).toMatchObject({ name, hasConfig: true });
      expect([...v.files].sort((a, b) => (a.name < b.name ? -1 : 1))).toEqual([
        { name: 'a.wav', size: 4 },
        { name: 'config.json', size: 12 },
      ]);
      expect(v.identity).toMatchObject({ writeEligible: true, blockers: [] });
      expect(typeof v.identity.pairingId).toBe('string');
      expect(v.totalBytes).toBeGreaterThan(v.freeBytes ?? Infinity);
    });

    it('reads a file as bytes and refuses one that is not there', async () => {
      const world = open();
      const path = await world.addMic(fresh(), { 'config.json': '{"samples":[]}' });
      expect(
        text(await world.invoke('read_ep2350_file', { volume: path, name: 'config.json' })),
      ).toBe('{"samples":[]}');
      await expect(
        world.invoke('read_ep2350_file', { volume: path, name: 'nothing.wav' }),
      ).rejects.toEqual(expect.any(String));
    });

    it('keeps a copy of the config and names where', async () => {
      const world = open();
      const path = await world.addMic(fresh(), { 'config.json': '{"name":1}' });
      const kept = (await world.invoke('quarantine_ep2350_config', { volume: path })) as {
        path: unknown;
      };
      expect(typeof kept.path).toBe('string');
    });

    it('writes a config as a run, only from the config the page started from', async () => {
      const world = open();
      const path = await world.addMic(fresh(), { 'config.json': '{"v":1}', 'a.wav': 'RIFF' });
      await expect(
        world.invoke('ep2350_write_config', {
          path,
          configText: '{}',
          expectedConfigSha256: 'absent',
        }),
      ).rejects.toBe('The mic changed since you opened this, so nothing was written.');
      const reply = (await world.invoke('ep2350_write_config', {
        path,
        configText: '{"v":2}',
        expectedConfigSha256: await sha256('{"v":1}'),
      })) as { operationId: unknown; outcome: unknown; recoveryPointId: unknown };
      expect(reply).toMatchObject({
        outcome: { finished: { exceptions: [], movedAside: [] } },
        testStateId: null,
      });
      expect(typeof reply.recoveryPointId).toBe('string');
      expect(
        text(await world.invoke('read_ep2350_file', { volume: path, name: 'config.json' })),
      ).toBe('{"v":2}');
      expect(Array.isArray(await world.invoke('ep2350_unfinished_runs', {}))).toBe(true);
    });

    it('writes restore files under their own names only, their bytes as the raw body', async () => {
      const world = open();
      await expect(
        world.invoke('ep2350_write_restore_file', new Uint8Array([1]), { name: 'Mic-A.json' }),
      ).rejects.toBe('Not a restore point file name');
      expect(
        await world.invoke('ep2350_write_restore_file', new Uint8Array([123, 125]), {
          name: `${fresh().toLowerCase()}-a.json`,
        }),
      ).toBeNull();
    });

    it("puts a transaction's audio, sent as the raw body, on the mic byte for byte", async () => {
      const world = open();
      const configText = JSON.stringify({ samples: [{ file: '1.wav', pos: 0 }] });
      const mic = async () => {
        const volume = await world.addMic(fresh(), { 'config.json': '{"samples":[]}' });
        return { volume, audio: { name: '1.wav' }, configText };
      };
      await expect(
        world.invoke('commit_ep2350_transaction', new Uint8Array(70_000), { request: await mic() }),
      ).rejects.toBe("'1.wav' failed its check: the file does not start with a RIFF/WAVE header");
      const request = await mic();
      const path = request.volume;
      const audio = monoWav(35_000);
      const reply = (await world.invoke('commit_ep2350_transaction', audio, { request })) as {
        transactionId: unknown;
      };
      expect(typeof reply.transactionId).toBe('string');
      const back = (await world.invoke('read_ep2350_file', {
        volume: path,
        name: '1.wav',
      })) as Uint8Array;
      expect(back.length).toBe(audio.length);
      expect(back.every((b, i) => b === audio[i])).toBe(true);
    });
  });
}
