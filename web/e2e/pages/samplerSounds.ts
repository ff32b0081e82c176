// Test page of the sampler end-to-end test: the interface's own protocol code, unchanged, finds
// a sampler through `navigator.requestMIDIAccess`, connects and lists its sounds.
import { EPDeviceConnection } from '../../src/sampler/connection';
import { DeviceConnectionManager } from '../../src/sampler/deviceManager';
import { MidiTransport } from '../../src/sampler/midiTransport';
import type { DeviceEntry } from '../../src/sampler/transport';

const status = document.getElementById('status')!;
const device = document.getElementById('device')!;
const list = document.getElementById('sounds')!;

async function show(entry: DeviceEntry, manager: DeviceConnectionManager) {
  status.textContent = 'connecting';
  const transport = new MidiTransport();
  transport.setAccessResolver(() => manager.getMidiAccess());
  const connection = new EPDeviceConnection({ transport });
  const connected = await connection.connect(entry);
  device.textContent = `${connected.product} ${connected.serial} chunk ${connection.chunkSize}`;
  const root = await connection.listAllFiles(0);
  const sounds = root.find((e) => e.isDirectory && e.name.toLowerCase() === 'sounds');
  if (!sounds) throw new Error('no sounds folder');
  for (const file of await connection.listAllFiles(sounds.nodeId)) {
    const metadata = await connection.getFileMetadata(file.nodeId);
    const item = document.createElement('li');
    item.textContent = `${file.name} ${String(metadata?.name ?? '')} ${file.size}`;
    list.append(item);
  }
  status.textContent = 'listed';
}

async function main() {
  const manager = new DeviceConnectionManager();
  manager.addEventListener('deviceConnected', (entry) => {
    show(entry, manager).catch((e: unknown) => {
      status.textContent = `failed: ${e instanceof Error ? e.message : String(e)}`;
    });
  });
  await manager.initialize();
  status.textContent = 'waiting for a device';
}

main().catch((e: unknown) => {
  status.textContent = `failed: ${e instanceof Error ? e.message : String(e)}`;
});
