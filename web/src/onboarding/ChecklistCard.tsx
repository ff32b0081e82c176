// The "Getting Started" card the Device Info page draws.
import {
  Button,
  Card,
  Group,
  Progress,
  Stack,
  Text,
  ThemeIcon,
  UnstyledButton,
  VisuallyHidden,
} from '@mantine/core';
import { IconCheck } from '@tabler/icons-react';
import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { track } from '../platform/analytics';
import {
  CHECKLIST_SIZE,
  checklistCompletedShown,
  checklistDismissed,
  checklistItems,
  dismissChecklist,
  doneCount,
  noteChecklistCompletedShown,
  readChecklistState,
  type ChecklistItem,
} from './checklist';

let shownThisSession = false;

export function resetChecklistSessionForTests(): void {
  shownThisSession = false;
}

type View = { kind: 'hidden' } | { kind: 'all-set' } | { kind: 'list'; items: ChecklistItem[] };

export function ChecklistCard({
  navigate,
  replayTour,
  connectionTips,
  showConnect = true,
}: {
  navigate: (path: string) => void;
  replayTour: () => void;
  /** The connection tips for this platform, shown under "Connect Your EP". */
  connectionTips?: ReactNode;
  showConnect?: boolean;
}) {
  const [view, setView] = useState<View | null>(null);
  const [tipsOpen, setTipsOpen] = useState(false);
  const allSetHere = useRef(false);

  const refresh = useCallback(async () => {
    if (checklistDismissed()) return setView({ kind: 'hidden' });
    const items = checklistItems(await readChecklistState());
    const done = doneCount(items);
    if (done === CHECKLIST_SIZE) {
      // "All set" is shown once, for as long as this card stays up.
      if (!allSetHere.current) {
        if (checklistCompletedShown()) return setView({ kind: 'hidden' });
        allSetHere.current = true;
        noteChecklistCompletedShown();
        track('checklist_completed');
      }
      return setView({ kind: 'all-set' });
    }
    if (!shownThisSession) {
      shownThisSession = true;
      track('checklist_shown', { items_done: done });
    }
    setView({ kind: 'list', items });
  }, []);

  useEffect(() => {
    const run = () => void refresh().catch(() => {});
    run();
    window.addEventListener('focus', run);
    window.addEventListener('ks:tour-progress', run);
    return () => {
      window.removeEventListener('focus', run);
      window.removeEventListener('ks:tour-progress', run);
    };
  }, [refresh]);

  if (!view || view.kind === 'hidden') return null;
  if (view.kind === 'all-set')
    return (
      <Card withBorder data-testid="checklist-card">
        <Text fw={600}>Getting Started</Text>
        <Text size="sm">All set. Go make something.</Text>
      </Card>
    );

  const done = doneCount(view.items);
  const open = (item: ChecklistItem) => {
    track('checklist_item_clicked', { item: item.id });
    if (item.opens === 'tour') replayTour();
    else if (item.opens === 'tips') setTipsOpen((o) => !o);
    else if (item.opens) navigate(item.opens);
  };
  const shown = view.items.filter((i) => showConnect || i.id !== 'connect_device');
  return (
    <Card withBorder data-testid="checklist-card">
      <Stack gap="sm">
        <Group justify="space-between">
          <Text fw={600}>Getting Started</Text>
          <Button
            variant="subtle"
            size="xs"
            onClick={() => {
              dismissChecklist();
              track('checklist_dismissed', { items_done: done });
              setView({ kind: 'hidden' });
            }}
          >
            Hide This
          </Button>
        </Group>
        <Progress value={(done / CHECKLIST_SIZE) * 100} aria-hidden />
        <Text size="sm">{`${done} of ${CHECKLIST_SIZE} done`}</Text>
        <Stack gap={6} component="ul" style={{ listStyle: 'none', margin: 0, padding: 0 }}>
          {shown.map((item) => (
            <li key={item.id}>
              {item.done ? (
                <Group gap="xs">
                  <ThemeIcon size="sm" radius="xl" color="green" aria-hidden>
                    <IconCheck size={14} />
                  </ThemeIcon>
                  <Text size="sm">
                    {item.label}
                    <VisuallyHidden> (done)</VisuallyHidden>
                  </Text>
                </Group>
              ) : (
                <UnstyledButton
                  onClick={() => open(item)}
                  aria-expanded={item.opens === 'tips' ? tipsOpen : undefined}
                >
                  <Text size="sm" fw={500}>
                    {item.label}
                  </Text>
                  <Text size="xs" c="dimmed">
                    {item.hint}
                  </Text>
                </UnstyledButton>
              )}
              {item.id === 'connect_device' && tipsOpen && !item.done && connectionTips}
            </li>
          ))}
        </Stack>
      </Stack>
    </Card>
  );
}
