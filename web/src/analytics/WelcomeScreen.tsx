// The first-start welcome: the legal terms, two required boxes and the usage-data question.
import { Anchor, Button, Checkbox, Group, Modal, Stack, Text, Title } from '@mantine/core';
import { useState } from 'react';
import { PRODUCT_NAME } from '../platform/appInfo';
import {
  ACCESSIBILITY_URL,
  LEGAL_URL,
  LICENCE_URL,
  PRIVACY_URL,
  TERMS_URL,
  openExternal,
} from '../platform/links';
import { agreementLabel, type LegalLink } from './welcome';

export const LEGAL_LINKS: readonly LegalLink[] = [
  { label: 'Terms of Service', line: 'How you may use the software', url: TERMS_URL },
  { label: 'Privacy Policy', line: 'How I handle your data', url: PRIVACY_URL },
  { label: 'Licence Agreement', line: 'Software licence terms', url: LICENCE_URL },
  {
    label: 'Legal & Interoperability',
    line: 'How this software is legally developed',
    url: LEGAL_URL,
  },
  {
    label: 'Accessibility Statement',
    line: 'My commitment to accessibility',
    url: ACCESSIBILITY_URL,
  },
];

export function WelcomeScreen({
  opened,
  onContinue,
}: {
  opened: boolean;
  /** Called with the usage-data answer; the screen closes when it settles. */
  onContinue: (shareUsage: boolean) => Promise<void>;
}) {
  const [agreed, setAgreed] = useState(false);
  const [backedUp, setBackedUp] = useState(false);
  const [share, setShare] = useState(false);
  const [busy, setBusy] = useState(false);
  const ready = agreed && backedUp;
  return (
    <Modal
      opened={opened}
      onClose={() => {}}
      withCloseButton={false}
      closeOnClickOutside={false}
      closeOnEscape={false}
      size="lg"
      // The modal's title is already a heading: a second one inside it would nest h2 in h2.
      title={`Welcome to ${PRODUCT_NAME}`}
      styles={{
        title: {
          fontSize: 'var(--mantine-h2-font-size)',
          lineHeight: 'var(--mantine-h2-line-height)',
          fontWeight: 'var(--mantine-h2-font-weight)',
        },
      }}
      data-vtl-managed-modal="welcome"
      data-close-on-escape="false"
    >
      <Stack gap="md">
        <Text>{`Thank you for installing ${PRODUCT_NAME}. Before you get started, please review my legal terms.`}</Text>
        <Stack gap={6} component="ul" style={{ listStyle: 'none', padding: 0, margin: 0 }}>
          {LEGAL_LINKS.map((l) => (
            <li key={l.label}>
              <Anchor
                component="button"
                type="button"
                onClick={() => void openExternal(l.url).catch(() => {})}
              >
                {l.label}
              </Anchor>
              <Text size="sm" c="dimmed">
                {l.line}
              </Text>
            </li>
          ))}
        </Stack>
        <Checkbox
          required
          checked={agreed}
          onChange={(e) => setAgreed(e.currentTarget.checked)}
          label={agreementLabel(LEGAL_LINKS)}
        />
        <Text size="sm">
          Kestrin is developed independently for interoperability with Teenage Engineering EP series
          devices under EU Directive 2009/24/EC Article 6. This software is not affiliated with or
          endorsed by Teenage Engineering AB.
        </Text>
        <Stack gap={6}>
          <Title order={4}>Before You Start</Title>
          <Text size="sm">
            Kestrin is unofficial software. It can write to your device, so please make sure you
            have a full backup taken with the official Teenage Engineering EP Sample Tool before you
            use it. I cannot be held responsible for any data loss.
          </Text>
          <Checkbox
            required
            checked={backedUp}
            onChange={(e) => setBackedUp(e.currentTarget.checked)}
            label="I understand this is unofficial software and I have backed up my device with the official EP Sample Tool"
          />
        </Stack>
        <Stack gap={6}>
          <Title order={4}>Usage Data</Title>
          <Text size="sm">
            Share usage data to show me which features you use. It&apos;s linked to a random install
            ID, not your name or email. Your country is worked out from your IP address, which
            isn&apos;t stored. Error reports can include a file path. Nothing is sent unless you
            tick this. You can change it any time in Settings.
          </Text>
          <Checkbox
            checked={share}
            onChange={(e) => setShare(e.currentTarget.checked)}
            label="Share usage data"
          />
        </Stack>
        <Group justify="flex-end">
          {!ready && (
            <Text size="xs" c="dimmed">
              Tick the two required boxes to continue.
            </Text>
          )}
          <Button
            disabled={!ready}
            loading={busy}
            aria-label={`Continue with ${PRODUCT_NAME}`}
            onClick={() => {
              setBusy(true);
              void onContinue(share).finally(() => setBusy(false));
            }}
          >
            Continue
          </Button>
        </Group>
      </Stack>
    </Modal>
  );
}
