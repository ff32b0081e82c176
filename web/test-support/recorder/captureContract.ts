// What the capture plugin answers, run against the fake capture client and the real plugin in
// kestrin-headless (on its scripted audio layer), so the fake the interface's tests use cannot
// drift from the plugin it stands for. Cases may share one plugin: each plugs inputs of its own
// and closes whatever session it finds first.
import { describe, expect, it } from 'vitest';
import type { CaptureClient } from '../../src/recorder/captureClient';

export interface CaptureWorld {
  client: CaptureClient;
  /** Plugs in an input named `name` with `channels`, delivering audio; its key. */
  plug(name: string, channels?: number): Promise<string>;
}

let cases = 0;

async function fresh(open: () => CaptureWorld) {
  const world = open();
  await world.client.close();
  const tag = `c${++cases}x${Math.random().toString(36).slice(2, 8)}`;
  return { ...world, tag };
}

export function captureContract(label: string, open: () => CaptureWorld): void {
  describe(`the capture plugin's answers: ${label}`, () => {
    it('answers without an input with nulls and one refusal text', async () => {
      const { client } = await fresh(open);
      expect(await client.status()).toEqual({ session: null, recorder: null, deviceError: null });
      expect(await client.close()).toBeNull();
      for (const call of [
        () => client.meters(),
        () => client.stop(),
        () => client.cancel(),
        () => client.monitor(true),
        () => client.record('contract/none.wav'),
      ])
        await expect(call()).rejects.toThrow('no input is open');
      expect(await client.recordingsDir()).toMatch(/\/usb-recordings$/);
    });

    it('lists a plugged input under a key that opens it', async () => {
      const { client, plug, tag } = await fresh(open);
      const key = await plug(`Mic ${tag}`, 2);
      const row = (await client.listInputs()).find((i) => i.key === key);
      expect(row).toMatchObject({ id: key, name: `Mic ${tag}`, busy: false, maxInputChannels: 2 });
      expect(row?.sampleRates).toContain(48000);
      const session = await client.open({ deviceId: key, channelMap: [1] });
      expect(session).toEqual({
        deviceName: `Mic ${tag}`,
        inputChannels: 2,
        recordedChannels: 1,
        sampleRate: 48000,
      });
      const status = await client.status();
      expect(status.session).toEqual(session);
      expect(status.deviceError).toBeNull();
      expect(status.recorder).toMatchObject({
        recording: false,
        deviceStopped: false,
        path: null,
        framesWritten: 0,
        fault: null,
        ready: true,
      });
      const meters = await client.meters();
      expect(meters).toHaveLength(1);
      for (const m of meters) {
        expect(typeof m.clipped).toBe('boolean');
        for (const v of [m.peak, m.level, m.rms]) expect(typeof v).toBe('number');
      }
      expect(await client.close()).toBeNull();
    });

    it('refuses an input that is not there and a channel it does not have', async () => {
      const { client, plug, tag } = await fresh(open);
      await expect(client.open({ deviceId: `Gone ${tag}`, channelMap: [0] })).rejects.toThrow(
        `audio device error: input "Gone ${tag}" isn't connected`,
      );
      const key = await plug(`Duo ${tag}`, 2);
      await expect(client.open({ deviceId: key, channelMap: [0, 2] })).rejects.toThrow(
        "invalid capture configuration: channel 2 doesn't exist on a 2-channel input",
      );
    });

    it('records one take at a time and answers its summary once', async () => {
      const { client, plug, tag } = await fresh(open);
      const key = await plug(`Rec ${tag}`, 2);
      await client.open({ deviceId: key, channelMap: [0, 1] });
      const path = `contract/${tag}.wav`;
      await client.record(path);
      const running = (await client.status()).recorder;
      expect(running?.recording).toBe(true);
      expect(running?.path?.endsWith(`/usb-recordings/${path}`)).toBe(true);
      await expect(client.record(`contract/${tag}-2.wav`)).rejects.toThrow(
        'a take is already recording',
      );
      const summary = await client.stop();
      expect(summary).toMatchObject({ channels: 2, sampleRate: 48000, cancelled: false });
      expect(summary.parts.length).toBeLessThanOrEqual(1);
      for (const p of summary.parts) expect(p.path.endsWith(`/usb-recordings/${path}`)).toBe(true);
      await expect(client.stop()).rejects.toThrow('no take is recording');
      await expect(client.cancel()).rejects.toThrow('no take is recording');
      expect((await client.status()).recorder?.recording).toBe(false);
      if (summary.parts.length === 1)
        expect(await client.recover(path)).toEqual({ repaired: false, frames: summary.frames });
      await expect(client.recover(`contract/${tag}-missing.wav`)).rejects.toThrow(
        'No such file or directory (os error 2)',
      );

      await client.record(`contract/${tag}-cancelled.wav`);
      expect((await client.cancel()).cancelled).toBe(true);
      await client.close();
    });

    it('closing during a take answers that take; monitoring needs an open input', async () => {
      const { client, plug, tag } = await fresh(open);
      const key = await plug(`Close ${tag}`, 2);
      await client.open({ deviceId: key, channelMap: [0, 1] });
      await client.monitor(true);
      await client.monitor(false);
      await client.record(`contract/${tag}.wav`);
      const closed = await client.close();
      expect(closed?.cancelled).toBe(false);
      expect(await client.close()).toBeNull();
      expect((await client.status()).session).toBeNull();
      await expect(client.monitor(false)).rejects.toThrow('no input is open');
    });
  });
}
