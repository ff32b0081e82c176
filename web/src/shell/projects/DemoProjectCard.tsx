// The card that opens the built-in demo project in the Project Viewer. It shows nothing while the
// demo is hidden, and follows the setting when another window changes it.
import { Badge, Button, Group, Paper, Stack, Text, Title } from '@mantine/core';
import { useEffect, useState } from 'react';
import { useNavigate } from 'react-router-dom';
import { readLocal } from '../../platform/localStore';
import {
  DEMO_BPM,
  DEMO_HIDDEN_KEY,
  DEMO_NAME,
  demoViewerPath,
} from '../../projects/viewer/demoProject';

const demoHidden = () => readLocal(DEMO_HIDDEN_KEY) === 'true';

export function DemoProjectCard({ from }: { from: string }) {
  const navigate = useNavigate();
  const [hidden, setHidden] = useState(demoHidden);
  useEffect(() => {
    const onStorage = (e: StorageEvent) => {
      if (e.key === null || e.key === DEMO_HIDDEN_KEY) setHidden(demoHidden());
    };
    window.addEventListener('storage', onStorage);
    return () => window.removeEventListener('storage', onStorage);
  }, []);
  if (hidden) return null;
  return (
    <Paper withBorder p="md" data-testid="demo-project-card">
      <Stack gap="xs">
        <Group gap="xs">
          <Title order={4}>{DEMO_NAME}</Title>
          <Badge variant="light">Demo</Badge>
        </Group>
        <Text size="sm" c="dimmed">
          EP-133 · {DEMO_BPM} BPM
        </Text>
        <Text size="sm">
          {DEMO_NAME} is a short demo project I made, so you can see what the Project Viewer does
          without an EP.
        </Text>
        <Group>
          <Button onClick={() => navigate(demoViewerPath(from))}>Open Demo</Button>
        </Group>
      </Stack>
    </Paper>
  );
}
