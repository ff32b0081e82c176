// Stands in for a tool page that is not built yet, so the routes around it are real.
import { Stack, Text, Title } from '@mantine/core';
import { pageHelp } from '../../shell/pageHelp';
import { toolByPath } from '../../shell/tools';

export default function ToolPlaceholder({ path }: { path: string }) {
  const tool = toolByPath(path);
  const help = pageHelp(path);
  return (
    <Stack p="lg" gap="sm" data-testid="tool-placeholder">
      <Title order={2}>{tool?.title ?? path}</Title>
      {help && <Text c="dimmed">{help.description}</Text>}
    </Stack>
  );
}
