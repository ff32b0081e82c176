// The Repair Multisamples section (EP-40 only): find slots that play as one sample although their
// audio is a multisample this app sent or a factory one, then put their zones back on request.
import { Alert, Button, Checkbox, Group, Paper, Stack, Text, Title, Tooltip } from '@mantine/core';
import { forwardRef, useState } from 'react';
import {
  repairSlots,
  scanForRepairs,
  type RepairOutcome,
  type RepairScan,
} from '../../deviceTools/repair/repairMultisamples';
import { errorMessage } from '../../platform/errors';
import { sampleDataCache } from '../../sampler/sampleCache';
import { zoneMemory } from '../../sampler/zoneMemory';
import { useOptionalDeviceConnection } from '../../shell/device/DeviceConnectionProvider';
import { lookAlikeText, repairHint, repairIntro, repairLabel, repairTitle } from './repairModel';

export const RepairMultisamples = forwardRef<HTMLHeadingElement>(
  function RepairMultisamples(_, headingRef) {
    const device = useOptionalDeviceConnection();
    const controller = device?.controller ?? null;
    const current = device?.state.currentDevice;
    const connected = !!device?.state.isConnected && !!current?.product?.includes('EP-40');
    const [scan, setScan] = useState<RepairScan | null>(null);
    const [ticked, setTicked] = useState<Set<number>>(new Set());
    const [outcomes, setOutcomes] = useState<RepairOutcome[] | null>(null);
    const [status, setStatus] = useState<string | null>(null);
    const [problem, setProblem] = useState<string | null>(null);
    if (!connected && !scan && !outcomes) return null;

    const find = async () => {
      if (!controller) return;
      setOutcomes(null);
      setProblem(null);
      try {
        const found = await controller.withDeviceJob(() =>
          scanForRepairs(controller, zoneMemory(), setStatus),
        );
        setScan(found);
        setTicked(new Set(found.candidates.map((c) => c.slot)));
      } catch (e) {
        setProblem(errorMessage(e));
      } finally {
        setStatus(null);
      }
    };

    const repair = async () => {
      if (!controller || !scan) return;
      const serial = current?.serial ?? '';
      const chosen = scan.candidates.filter((c) => ticked.has(c.slot));
      const result = await controller.withDeviceJob(() =>
        repairSlots(controller, zoneMemory(), chosen, {
          onProgress: setStatus,
          updateCache: async (c) => {
            const cache = sampleDataCache();
            const row = await cache.get(serial, c.slot);
            if (!row || row.nodeId !== c.nodeId || row.checksum !== c.crc) return;
            await cache.put(
              serial,
              c.slot,
              c.nodeId,
              row.data,
              { ...(row.metadata ?? {}), 'sample.mode': 'multi', regions: c.regions },
              c.crc,
            );
          },
        }),
      );
      setStatus(null);
      setScan(null);
      setOutcomes(result);
    };

    const chosen = scan?.candidates.filter((c) => ticked.has(c.slot)).length ?? 0;
    return (
      <Paper withBorder p="md" data-testid="repair-multisamples">
        <Stack gap="sm">
          <Title order={3} ref={headingRef} tabIndex={-1}>
            Repair Multisamples
          </Title>
          <Text size="sm" c="dimmed">
            Put the zones back on multisamples that play as one sample after a restore. I only
            change a slot when its audio exactly matches a multisample this app sent or an EP-40
            factory multisample.
          </Text>
          {problem && <Alert color="red">{problem}</Alert>}
          {status && <Text size="sm">{status}</Text>}
          {scan && (
            <Stack gap={4}>
              <Text size="sm">{repairIntro(scan)}</Text>
              {scan.candidates.map((c) => (
                <Checkbox
                  key={c.slot}
                  label={`Slot ${c.slot}: ${c.name}`}
                  description={repairLabel(c)}
                  checked={ticked.has(c.slot)}
                  onChange={(e) => {
                    const next = new Set(ticked);
                    if (e.currentTarget.checked) next.add(c.slot);
                    else next.delete(c.slot);
                    setTicked(next);
                  }}
                />
              ))}
              {(scan.damaged.length > 0 || scan.lookAlikes.length > 0) && (
                <Alert color="yellow" title="Can’t Repair Here">
                  {scan.damaged.map((d) => (
                    <Text key={d.slot} size="sm">
                      Slot {d.slot}: {d.name}. The zones I saved when this app sent it are damaged,
                      so I won’t change it.
                    </Text>
                  ))}
                  {scan.lookAlikes.map((l) => (
                    <Text key={l.slot} size="sm">
                      Slot {l.slot}: {l.name}. {lookAlikeText(l)}
                    </Text>
                  ))}
                  <Text size="sm" mt={4}>
                    {repairHint(scan)}
                  </Text>
                </Alert>
              )}
            </Stack>
          )}
          {outcomes && (
            <Stack gap={2} data-testid="repair-results">
              <Text size="sm" fw={600}>
                {outcomes.filter((o) => o.status === 'repaired').length} of {outcomes.length}{' '}
                repaired
              </Text>
              {outcomes.map((o) => (
                <Text key={o.slot} size="sm">
                  Slot {o.slot}: {o.name} ·{' '}
                  {o.status === 'repaired'
                    ? 'Repaired'
                    : o.status === 'failed'
                      ? 'Not repaired'
                      : 'Left as it is'}
                  . {o.message}
                </Text>
              ))}
            </Stack>
          )}
          <Group>
            {!scan && !outcomes && (
              <Tooltip label="Connect your EP-40 to check its multisamples." disabled={connected}>
                <Button disabled={!connected || !!status} onClick={() => void find()}>
                  Find Multisamples to Repair
                </Button>
              </Tooltip>
            )}
            {scan && scan.candidates.length > 0 && (
              <Tooltip label="Choose at least one slot to repair." disabled={chosen > 0}>
                <Button
                  disabled={!connected || chosen === 0 || !!status}
                  onClick={() => void repair()}
                >
                  {repairTitle(chosen)}
                </Button>
              </Tooltip>
            )}
            {scan && (
              <Button variant="default" onClick={() => setScan(null)}>
                Cancel
              </Button>
            )}
            {outcomes && (
              <>
                <Button onClick={() => setOutcomes(null)}>Done</Button>
                <Button variant="default" disabled={!connected} onClick={() => void find()}>
                  Check Again
                </Button>
              </>
            )}
          </Group>
        </Stack>
      </Paper>
    );
  },
);
