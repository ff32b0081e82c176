// The error screens: one around each tool page, one around the whole tree.
import { Alert, Button, Code, Collapse, Group, Stack, Text, Title } from '@mantine/core';
import { Component, useState, type ErrorInfo, type ReactNode } from 'react';
import { canCapture, trackError } from '../platform/analytics';
import { log } from '../platform/log';
import { ChunkLoadError } from './pages';

export function dismissStaticSplash(): void {
  const splash = document.getElementById('vtl-splash-static');
  if (!splash) return;
  splash.classList.add('vtl-splash--leaving');
  window.setTimeout(() => splash.remove(), 200);
}

function currentView(): string {
  const h = window.location.hash.replace(/^#\/?/, '');
  return h === '' ? 'unknown' : h;
}

function ErrorScreenBody({
  error,
  onRetry,
  otherTool,
  onOpenOther,
}: {
  error: Error;
  onRetry: () => void;
  otherTool: string;
  onOpenOther: () => void;
}) {
  const [open, setOpen] = useState(false);
  const [copyState, setCopyState] = useState<string | null>(null);
  const details = `${error.name}: ${error.message}\n${error.stack ?? ''}`;
  return (
    <Stack p="xl" maw={640} role="alert">
      <Title order={2}>Something Went Wrong Here</Title>
      <Text>This screen stopped working. Anything you hadn&apos;t saved here may be lost.</Text>
      <Group>
        <Button onClick={onRetry}>Try Again</Button>
        <Button variant="default" onClick={onOpenOther} data-other-tool={otherTool}>
          Open Another Tool
        </Button>
      </Group>
      <Button variant="subtle" size="xs" onClick={() => setOpen((o) => !o)} w="fit-content">
        Details For Support
      </Button>
      <Collapse in={open}>
        <Stack gap="xs">
          <Code block>{details}</Code>
          <Group>
            <Button
              size="xs"
              variant="light"
              onClick={() =>
                navigator.clipboard
                  .writeText(details)
                  .then(() => setCopyState('Copied'))
                  .catch(() => setCopyState("Couldn't copy. Select the text above instead."))
              }
            >
              Copy Details
            </Button>
            {copyState && <Text size="sm">{copyState}</Text>}
          </Group>
        </Stack>
      </Collapse>
    </Stack>
  );
}

interface BoundaryProps {
  children: ReactNode;
  /** The route path of the page (per-route screen), or none for the root screen. */
  path?: string;
  /** Resets the root screen when this changes (the path). */
  resetKey?: string;
  navigate: (path: string) => void;
  /** Loads the document again (tests replace it). */
  reload?: () => void;
}

interface BoundaryState {
  error: Error | null;
  resetKey?: string;
}

export class ErrorBoundary extends Component<BoundaryProps, BoundaryState> {
  state: BoundaryState = { error: null, resetKey: this.props.resetKey };

  static getDerivedStateFromError(error: unknown): Partial<BoundaryState> {
    return { error: error instanceof Error ? error : new Error(String(error)) };
  }

  static getDerivedStateFromProps(props: BoundaryProps, state: BoundaryState) {
    if (props.resetKey !== state.resetKey) return { error: null, resetKey: props.resetKey };
    return null;
  }

  componentDidCatch(error: Error, info: ErrorInfo) {
    dismissStaticSplash();
    const view = currentView();
    const root = this.props.path === undefined;
    const line = `${root ? 'Root ErrorBoundary' : 'ErrorBoundary'} caught: ${error.name}: ${error.message} (view=${view})`;
    // One line to the session log, which also forwards it to the native log at Error.
    log('error', line);
    if (canCapture()) {
      trackError(error.name, root ? 'root' : 'route', {
        message: error.message,
        stack: error.stack,
        componentStack: (info.componentStack ?? '').slice(0, 2000),
        currentView: view,
      });
    }
  }

  render() {
    const { error } = this.state;
    if (!error) return this.props.children;
    const root = this.props.path === undefined;
    const other = this.props.path === '/device-info' ? '/sample-editor' : '/device-info';
    return (
      <Alert variant="transparent" p={0}>
        <ErrorScreenBody
          error={error}
          otherTool={other}
          onRetry={() => {
            const reload = this.props.reload ?? (() => window.location.reload());
            if (root) {
              window.location.hash = '#/';
              reload();
            } else if (error instanceof ChunkLoadError) {
              // Rendering again would only meet the kept failure: fetch the page anew.
              reload();
            } else this.setState({ error: null });
          }}
          onOpenOther={() => {
            this.setState({ error: null });
            this.props.navigate(other);
          }}
        />
      </Alert>
    );
  }
}
