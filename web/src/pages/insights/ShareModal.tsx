// The share card: the card drawn with the watermark and, when it can be made in time, a QR
// code to the product page; saved as a PNG, copied, or passed to the system share sheet where
// the platform has one.
import { Button, Group, Image, Modal, Paper, Stack, Text, Title } from '@mantine/core';
import { notifications } from '@mantine/notifications';
import { useEffect, useMemo, useState } from 'react';
import { errorMessage } from '../../platform/errors';
import { log } from '../../platform/log';
import type { ReviewCard } from '../../projects/insights/yearInReview';
import { drawCardPng, makeShareQr } from './drawCard';
import { copyCard, saveCardPng } from './shareCard';

const WATERMARK = '/logo192.png';

export function ShareCardFace({ card, qr }: { card: ReviewCard; qr: string | null }) {
  return (
    <Paper
      p="lg"
      radius="md"
      w={420}
      style={{ background: '#14161c', color: '#f4f4f6' }}
      data-testid="share-card"
    >
      <Stack gap="xs">
        <Title order={3} c="#f4f4f6">
          {card.title}
        </Title>
        {card.lines.map((line, i) => (
          <Text key={i} size="sm">
            {line}
          </Text>
        ))}
        <Group justify="space-between" align="end" mt="md">
          <Group gap={6}>
            <img src={WATERMARK} alt="" width={20} height={20} />
            <Text size="xs">Kestrin</Text>
          </Group>
          {qr ? <img src={qr} alt="" width={64} height={64} data-testid="share-qr" /> : null}
        </Group>
      </Stack>
    </Paper>
  );
}

export function ShareModal({ card, onClose }: { card: ReviewCard | null; onClose: () => void }) {
  // The modal mounts its content after it opens, so the card's node is state, not a ref read once.
  const [face, setFace] = useState<HTMLDivElement | null>(null);
  // undefined while the QR code is being made; the image is drawn once it is settled.
  const [qr, setQr] = useState<string | null | undefined>(undefined);
  const [png, setPng] = useState<Uint8Array | null>(null);
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    if (!card) return;
    let live = true;
    void makeShareQr().then((made) => {
      if (live) setQr(made);
    });
    return () => {
      live = false;
      setQr(undefined);
      setPng(null);
    };
  }, [card]);

  useEffect(() => {
    if (!card || qr === undefined || !face) return;
    let live = true;
    drawCardPng(face).then(
      (bytes) => live && setPng(bytes),
      (e: unknown) => log('error', `[ShareModal] Rendering the card failed: ${errorMessage(e)}`),
    );
    return () => {
      live = false;
    };
  }, [card, qr, face]);

  const preview = useMemo(
    () =>
      png ? URL.createObjectURL(new Blob([new Uint8Array(png)], { type: 'image/png' })) : null,
    [png],
  );
  useEffect(() => () => (preview ? URL.revokeObjectURL(preview) : undefined), [preview]);

  async function render(): Promise<Uint8Array | null> {
    if (png) return png;
    if (!face) return null;
    try {
      const bytes = await drawCardPng(face);
      setPng(bytes);
      return bytes;
    } catch (e) {
      log('error', `[ShareModal] Rendering the card failed: ${errorMessage(e)}`);
      notifications.show({
        color: 'red',
        title: "Couldn't Make the Image",
        message: errorMessage(e),
      });
      return null;
    }
  }

  async function run(action: (bytes: Uint8Array) => Promise<void>) {
    setBusy(true);
    try {
      const bytes = await render();
      if (bytes) await action(bytes);
    } finally {
      setBusy(false);
    }
  }

  const share = typeof navigator !== 'undefined' && typeof navigator.share === 'function';

  return (
    <Modal opened={card !== null} onClose={onClose} title="Share" size="auto">
      {card ? (
        <Stack>
          <div ref={setFace}>
            <ShareCardFace card={card} qr={qr ?? null} />
          </div>
          <Text size="sm" c="dimmed">
            {card.caption}
          </Text>
          {preview ? (
            <Image src={preview} alt="Card image" w={120} data-testid="share-png" />
          ) : null}
          <Group>
            <Button
              loading={busy}
              onClick={() =>
                void run(async (bytes) => {
                  try {
                    const result = await saveCardPng(bytes, card.key);
                    if (result.result !== 'cancelled')
                      notifications.show({
                        title: 'Card Saved',
                        message: 'The PNG image is saved.',
                      });
                  } catch (e) {
                    notifications.show({
                      color: 'red',
                      title: "Couldn't Save the Card",
                      message: errorMessage(e),
                    });
                  }
                })
              }
            >
              Save Image
            </Button>
            <Button
              variant="default"
              disabled={busy}
              onClick={() =>
                void run(async (bytes) => {
                  const r = await copyCard(bytes, card.caption, navigator.clipboard);
                  notifications.show({
                    title:
                      r.copied === 'image'
                        ? 'Card Copied'
                        : r.copied === 'text'
                          ? 'Caption Copied'
                          : 'Nothing Copied',
                    message: r.notice ?? 'The card image is on the clipboard.',
                  });
                })
              }
            >
              Copy
            </Button>
            {share ? (
              <Button
                variant="default"
                disabled={busy}
                onClick={() =>
                  void run(async (bytes) => {
                    const file = new File([new Uint8Array(bytes)], `${card.key}.png`, {
                      type: 'image/png',
                    });
                    await navigator.share({ text: card.caption, files: [file] }).catch(() => {});
                  })
                }
              >
                Share…
              </Button>
            ) : null}
          </Group>
        </Stack>
      ) : null}
    </Modal>
  );
}
