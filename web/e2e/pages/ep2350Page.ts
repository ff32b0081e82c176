// Test page of the EP-2350 end-to-end test: the EP-2350 page itself, unchanged, rendered directly
// (its route is hidden in this build) on the headless host's origin, so it reaches the real
// commands, the Presets part included. A file chosen in the Add Sample dialog is decoded by the
// audio module's WAV reader.
import { MantineProvider } from '@mantine/core';
import { Notifications } from '@mantine/notifications';
import { createElement as h } from 'react';
import { createRoot } from 'react-dom/client';
import { readWav } from '../../src/audio';
import { createDeviceView } from '../../src/ep2350/deviceView';
import { Ep2350View, nativePresetServices } from '../../src/pages/ep2350/Ep2350Page';

const view = createDeviceView(true);
const decode = async (file: File) => readWav(new Uint8Array(await file.arrayBuffer())).asset;

createRoot(document.getElementById('root')!).render(
  h(
    MantineProvider,
    null,
    h(Notifications),
    h(Ep2350View, { view, decode, presets: nativePresetServices }),
  ),
);
