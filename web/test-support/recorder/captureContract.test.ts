// @vitest-environment node
import { captureContract } from './captureContract';
import { createFakeCapture, input } from './fakeCaptureClient';

captureContract('the fake client', () => {
  const client = createFakeCapture([]);
  return {
    client,
    async plug(name, channels = 2) {
      client.inputs.push(input(name, { maxInputChannels: channels, isDefault: true }));
      return name;
    },
  };
});
