// Stands in for a tool page that is not built yet, so the routes around it are real.
import { Stack, Text, Title } from '@mantine/core';
import { isAutomation } from '../../platform/automation';
import { pageHelp } from '../../shell/pageHelp';
import { toolByPath } from '../../shell/tools';

declare global {
  interface Window {
    /** Tests only: the route whose page throws while rendering. */
    __KESTRIN_TEST_THROW_ROUTE__?: string;
  }
}

export default function ToolPlaceholder({ path }: { path: string }) {
  if (isAutomation() && window.__KESTRIN_TEST_THROW_ROUTE__ === path) {
    throw new Error(`test failure in ${path}`);
  }
  const tool = toolByPath(path);
  const help = pageHelp(path);
  return (
    <Stack p="lg" gap="sm" data-testid="tool-placeholder">
      <Title order={2}>{tool?.title ?? path}</Title>
      {help && <Text c="dimmed">{help.description}</Text>}
    </Stack>
  );
}
