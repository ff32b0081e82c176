import { micContract } from './micContract';
import { FakeMic } from './fakeMic';

micContract('fake mic', () => {
  const mics: FakeMic[] = [];
  const route = (payload: Record<string, unknown> = {}) =>
    mics.find((m) => m.path === payload.volume) ?? mics[0] ?? new FakeMic();
  return {
    async invoke(command, payload = {}) {
      if (command === 'scan_ep2350_volumes')
        return { volumes: mics.map((m) => m.volume()), bootVolumes: [] };
      const handler = route(payload).handlers()[command];
      if (!handler) throw `Command ${command} not found`;
      return handler(payload);
    },
    async addMic(name, files) {
      const mic = new FakeMic({ name, path: `/media/user/${name}`, files });
      mics.push(mic);
      return mic.path;
    },
  };
});
