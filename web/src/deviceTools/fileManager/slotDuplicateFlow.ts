// Duplicating a sample into the next free slot, its settings (and zones where the EP reports
// them) carried over.
import { errorMessage } from '../../platform/errors';
import { isPartialMetadata, type SoundMetadata } from '../../sampler/metadata';
import {
  asSingleSample,
  copyToSlotWithoutZonesText,
  firmwarePhrase,
} from '../../sampler/zoneTexts';
import { isMultisample } from '../../sampler/metadata';
import { usableZones } from '../../sampler/zoneMemory';
import { keptSettings, duplicateSlot } from './slotPlans';
import type { SlotOperationsCore } from './slotOperationCore';

export async function duplicate(c: SlotOperationsCore, slot: number): Promise<void> {
  if (c.busy) return;
  const source = c.sample(slot);
  if (!source) return;
  const product = c.deps.product();
  const to = duplicateSlot(slot, c.deps.slots(), product);
  if (to === null)
    return void c.refuse({
      title: 'No Empty Slot',
      message: 'No empty slot available in this category for the duplicate.',
    });
  const target = c.deps.captureTarget();
  const ops = c.opsWithSteps();
  const unreadable = `Slot ${slot} wasn't duplicated because I couldn't read its settings from the device, so a copy could lose them. Try again.`;
  let metadata: SoundMetadata | null;
  let pcm: Uint8Array;
  try {
    metadata = await ops.device.getFileMetadata(source.nodeId);
    if (!metadata || isPartialMetadata(metadata))
      return void c.refuse({ title: 'Duplicate Failed', message: unreadable }, 'red');
    pcm = await c.deps.readAudio(source.entry);
    metadata = await ops.restoreZones(metadata, pcm);
  } catch (e) {
    return void c.refuse(
      { title: 'Duplicate Failed', message: `Duplicate failed: ${errorMessage(e)}` },
      'red',
    );
  }
  let settings = keptSettings(metadata);
  if (isMultisample(metadata) && !usableZones(metadata.regions)) {
    const ok = await c.deps.confirm({
      title: 'Duplicate as One Sample?',
      lines: [copyToSlotWithoutZonesText(firmwarePhrase(product), slot, to)],
      confirmLabel: 'Duplicate Anyway',
    });
    if (!ok) return;
    settings = keptSettings(asSingleSample(metadata));
  }
  await c.exclusive(target, async () => {
    try {
      c.step(to, 'Uploading...');
      const listed = await ops.device.listSlots();
      if (listed.has(to)) throw new Error(`Slot ${to} now holds a sample.`);
      const written = await ops.device.upload(pcm, to, settings, (f) => ops.progress?.(to, f));
      ops.wrote?.(to, {
        nodeId: written.nodeId,
        size: written.size,
        metadata: written.metadata,
      });
    } catch (e) {
      c.refuse(
        { title: 'Duplicate Failed', message: `Duplicate failed: ${errorMessage(e)}` },
        'red',
      );
      return;
    }
    c.deps.notify({
      title: 'Sample Duplicated',
      message: `Duplicated to slot ${to}.`,
      color: 'green',
    });
    c.record({
      type: 'duplicate',
      sourceSlot: slot,
      targetSlot: to,
      serial: target.serial ?? '',
    });
    c.deps.changed([to]);
    c.deps.select(to);
  });
}
