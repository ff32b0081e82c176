// Hover help shown over modal dialogs on wide windows (the Guide is behind the backdrop).
import { Paper, Text } from '@mantine/core';
import { useEffect, useState } from 'react';
import { pendingStore } from '../deviceTools/pending';
import { currentHelp, useCurrentHelp, type HelpText } from '../platform/help';
import { useValue } from '../platform/useValue';
import { floatingHelp } from './floatingHelp';

/** A modal dialog other than the Guide's own sheet (which shows the help already). */
function modalOpenNow(): boolean {
  return [...document.querySelectorAll('[aria-modal="true"]')].some(
    (d) => !d.querySelector('[data-tour="welcome.guide-sheet"]'),
  );
}

function useModalOpen(): boolean {
  const [open, setOpen] = useState(modalOpenNow);
  useEffect(() => {
    const check = () => setOpen(modalOpenNow());
    const observer = new MutationObserver(check);
    observer.observe(document.body, {
      childList: true,
      subtree: true,
      attributes: true,
      attributeFilter: ['aria-modal'],
    });
    check();
    return () => observer.disconnect();
  }, []);
  return open;
}

export function FloatingHelpCard({ wide }: { wide: boolean }) {
  const modalOpen = useModalOpen();
  const help = useCurrentHelp();
  const uploadPending = useValue(pendingStore) !== null;
  const [atOpen, setAtOpen] = useState<HelpText | null>(null);
  const [wasOpen, setWasOpen] = useState(false);
  if (modalOpen !== wasOpen) {
    // Taken while rendering, so the dialog's first frame already knows what was showing.
    setAtOpen(modalOpen ? currentHelp() : null);
    setWasOpen(modalOpen);
  }
  const shown = floatingHelp({
    modalOpen,
    wide,
    uploadPending,
    help,
    helpAtOpen: atOpen,
  });
  if (!shown) return null;
  return (
    <Paper
      data-testid="floating-help"
      role="note"
      shadow="md"
      p="sm"
      withBorder
      style={{
        position: 'fixed',
        right: 16,
        bottom: 76,
        width: 300,
        zIndex: 350,
        pointerEvents: 'none',
      }}
    >
      <Text fw={600} size="sm">
        {shown.title}
      </Text>
      <Text size="sm">{shown.description}</Text>
    </Paper>
  );
}
