// Test page of the device connection end-to-end test: the connection controller turns demo mode
// on with the real demo module and lists the demo EP's sounds folder through its own operations.
import { DeviceConnectionController } from '../../src/sampler/deviceConnectionController';
import { DeviceConnectionManager } from '../../src/sampler/deviceManager';

const status = document.getElementById('status')!;
const device = document.getElementById('device')!;
const list = document.getElementById('sounds')!;

async function main() {
  const controller = new DeviceConnectionController({
    // No MIDI on this page: the demo needs none.
    manager: new DeviceConnectionManager({ requestMidiAccess: null }),
    loadDemo: () => import('../../src/shell/device/demoDevice').then((m) => m.demoFixture),
  });
  await controller.start();
  await controller.setMockMode(true);
  const s = controller.state;
  device.textContent = `${s.currentDevice?.name} ${s.currentDevice?.serial} ${s.sampleCount} sounds, ${s.storageFree} free`;
  const root = await controller.listFiles(0);
  const sounds = root.find((e) => e.isDirectory && e.name === 'sounds')!;
  for (const file of await controller.listFiles(sounds.nodeId)) {
    const metadata = await controller.getFileMetadata(file.nodeId);
    const item = document.createElement('li');
    item.textContent = `${file.name} ${String(metadata?.name)} ${file.size}`;
    list.append(item);
  }
  status.textContent = 'listed';
}

main().catch((e: unknown) => {
  status.textContent = `failed: ${e instanceof Error ? e.message : String(e)}`;
});
