// The loading and error views a page shows while it opens what it needs.
import { Button, Center, Loader, Stack, Text, Title } from '@mantine/core';
import { useEffect, useState } from 'react';

export const LOADING_VIEW_DELAY_MS = 300;

/** A spinner with its label, shown only once the wait has lasted 300 ms. */
export function LoadingView({ label }: { label: string }) {
  const [shown, setShown] = useState(false);
  useEffect(() => {
    const t = window.setTimeout(() => setShown(true), LOADING_VIEW_DELAY_MS);
    return () => window.clearTimeout(t);
  }, []);
  if (!shown) return null;
  return (
    <Center p="xl" role="status" aria-label={label}>
      <Loader size="sm" mr="sm" />
      <Text>{label}</Text>
    </Center>
  );
}

export function ErrorView(props: {
  title: string;
  text: string;
  action: string;
  onAction: () => void;
}) {
  return (
    <Stack align="center" p="xl" gap="sm" role="alert">
      <Title order={3}>{props.title}</Title>
      <Text>{props.text}</Text>
      <Button variant="default" onClick={props.onAction}>
        {props.action}
      </Button>
    </Stack>
  );
}
