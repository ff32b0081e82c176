// @vitest-environment node
import { micContract } from './micContract';
import { FakeMic } from './fakeMic';

micContract('fake mic', () => {
  const mics: FakeMic[] = [];
  const route = (named: Record<string, unknown> = {}) => {
    const volume = named.volume ?? (named.request as { volume?: unknown } | undefined)?.volume;
    return mics.find((m) => m.path === volume) ?? mics[0] ?? new FakeMic();
  };
  return {
    async invoke(command, payload = {}, args) {
      if (command === 'scan_ep2350_volumes')
        return { volumes: mics.map((m) => m.volume()), bootVolumes: [] };
      const named = payload instanceof Uint8Array ? args : payload;
      const handler = route(named).handlers()[command];
      if (!handler) throw `Command ${command} not found`;
      return handler(payload, args);
    },
    async addMic(name, files) {
      const mic = new FakeMic({ name, path: `/media/user/${name}`, files });
      mics.push(mic);
      return mic.path;
    },
  };
});
