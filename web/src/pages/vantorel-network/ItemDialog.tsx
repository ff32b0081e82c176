// One shared item: its details, where it works, and the import into the Sample Editor.
import {
  Alert,
  Badge,
  Button,
  Group,
  Image,
  Loader,
  Modal,
  Stack,
  Text,
  Tooltip,
} from '@mantine/core';
import { useEffect, useState } from 'react';
import { track } from '../../platform/analytics';
import { openExternal } from '../../platform/links';
import { useValue } from '../../platform/useValue';
import { VantorelError } from '../../community/client';
import { itemRecordOf, relationColour, type ItemRecord } from '../../community/itemRecord';
import type { ImportModel } from '../../community/importModel';
import { community } from '../../community/service';

const FLATTEN_NOTE =
  'This was made with multiple sample zones. Importing onto an EP-133 or EP-1320 keeps a single sample (the editor flattens it); on the EP-40 it imports in full.';

type Load =
  { kind: 'loading' } | { kind: 'ready'; item: ItemRecord } | { kind: 'error'; message: string };

export function ItemDialog({
  slug,
  importer,
  confirmFirst,
  onClose,
}: {
  slug: string;
  importer: ImportModel;
  confirmFirst: string;
  onClose: () => void;
}) {
  const { client } = community();
  const [load, setLoad] = useState<Load>({ kind: 'loading' });
  const imp = useValue(importer.state);

  useEffect(() => {
    let live = true;
    client
      .item(slug)
      .then((v) => {
        if (!live) return;
        const item = itemRecordOf(v);
        setLoad(
          item ? { kind: 'ready', item } : { kind: 'error', message: 'Could not load this item.' },
        );
      })
      .catch((e: unknown) => {
        if (!live) return;
        setLoad({
          kind: 'error',
          message: e instanceof VantorelError ? e.message : 'Could not load this item.',
        });
      });
    return () => {
      live = false;
    };
  }, [client, slug]);

  const item = load.kind === 'ready' ? load.item : null;
  const title = item ? item.title : load.kind === 'error' ? "Couldn't load" : 'Loading…';
  return (
    <Modal opened onClose={onClose} title={title} size="lg">
      {load.kind === 'loading' && <Loader size="sm" />}
      {load.kind === 'error' && <Text size="sm">{load.message}</Text>}
      {item && (
        <Stack gap="sm">
          {item.cover && (
            <Image
              src={item.cover.url}
              alt={item.cover.alt || item.title}
              mah={200}
              fit="contain"
            />
          )}
          <Group gap="xs">
            {item.typeName && <Badge>{item.typeName}</Badge>}
            {item.sourceDevice && <Badge variant="outline">{item.sourceDevice}</Badge>}
            {item.bpm !== null && <Badge variant="light">{`${item.bpm} BPM`}</Badge>}
            {item.musicalKey && <Badge variant="light">{item.musicalKey}</Badge>}
          </Group>
          {item.attribution && <Text size="sm">{`by ${item.attribution}`}</Text>}
          <Text size="sm">{item.description}</Text>
          {item.compatibility.length > 0 && (
            <>
              <Text fw={600} size="sm">
                Works on
              </Text>
              <Group gap="xs">
                {item.compatibility.map((c) => (
                  <Badge key={c.device} color={relationColour(c.relation)}>
                    {`${c.deviceName} · ${c.relation}${c.lossy ? ' (lossy)' : ''}`}
                  </Badge>
                ))}
              </Group>
              {item.compatibility.some((c) => c.lossy) && <Text size="xs">{FLATTEN_NOTE}</Text>}
            </>
          )}
          {imp.kind === 'confirm' && (
            <Alert color="yellow" title="Converting loses some detail">
              <Text size="sm">
                This patch is converted to an EP-40 multisample so the editor can open it. Some
                detail changes:
              </Text>
              {imp.details.map((d, i) => (
                <Text size="sm" key={i}>
                  {d}
                </Text>
              ))}
              <Group mt="sm">
                <Button variant="default" size="xs" onClick={() => importer.reset()}>
                  Cancel
                </Button>
                <Button size="xs" onClick={() => void importer.confirm()}>
                  Import anyway
                </Button>
              </Group>
            </Alert>
          )}
          {imp.kind === 'error' && (
            <Alert color="red" title="Import failed">
              {imp.message}
            </Alert>
          )}
          <Group justify="flex-end">
            <Button
              variant="default"
              onClick={() => {
                track('vantorel_view_on_web');
                void openExternal(client.webUrl(item.slug)).catch(() => {});
              }}
            >
              View on web
            </Button>
            <Tooltip label={confirmFirst} disabled={imp.kind !== 'confirm'}>
              <Button
                loading={imp.kind === 'importing'}
                disabled={imp.kind === 'confirm'}
                onClick={() =>
                  void importer.start({ id: item.id, title: item.title, slug: item.slug })
                }
              >
                Import to editor
              </Button>
            </Tooltip>
          </Group>
        </Stack>
      )}
    </Modal>
  );
}
