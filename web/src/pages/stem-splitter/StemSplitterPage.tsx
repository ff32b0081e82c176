// The Stem Splitter page: a view of the stem client. Setup installs a splitter pack, configure
// picks the song, processing follows the split, then the results or the failure.
import { Alert, Loader, Stack, Text, Title } from '@mantine/core';
import { useEffect, useState } from 'react';
import { useValue } from '../../platform/useValue';
import { setViewHelp } from '../../shell/pageHelp';
import { BIT_DEPTH_KEY, helpFor, stemsClient, stemsView } from '../../stems';
import { ConfigureView, readBitDepth, RecentSplits } from './ConfigureView';
import { PackPanel } from './PackPanel';
import { FailedView, ProcessingView } from './ProgressViews';
import { ResultsView } from './ResultsView';

const ANNOUNCE = {
  setup: 'One-time setup required',
  configure: 'Choose a source file',
  processing: 'Separation started',
  results: 'Stems ready',
  failed: 'Split failed',
} as const;

export default function StemSplitterPage() {
  const s = useValue(stemsClient.state);
  const [bitDepth, setBitDepthState] = useState<16 | 24>(readBitDepth);
  useEffect(() => {
    stemsClient.setPageVisible(true);
    void stemsClient.use();
    return () => stemsClient.setPageVisible(false);
  }, []);
  const setBitDepth = (b: 16 | 24) => {
    setBitDepthState(b);
    try {
      window.localStorage.setItem(BIT_DEPTH_KEY, String(b));
    } catch {
      // The choice holds for this session.
    }
  };
  const view = stemsView(s);
  // The Guide explains the view on show.
  const help = helpFor(view, s.error?.code, Boolean(s.lastSourcePath));
  useEffect(() => {
    setViewHelp('/stem-splitter', { title: help.title, description: help.text });
  }, [help.title, help.text]);
  useEffect(() => () => setViewHelp('/stem-splitter', null), []);
  let body;
  if (s.modelStatus && !s.modelStatus.sidecar_available) {
    body = (
      <Alert title="Not Available in This Build">
        Stem Splitter needs the bundled separation engine, which this installation does not include.
      </Alert>
    );
  } else if (!s.modelStatus && view !== 'processing' && view !== 'failed' && view !== 'results') {
    body = (
      <Stack align="center">
        <Loader aria-label="Checking the splitter pack" />
        <Text size="sm">Checking the splitter pack</Text>
      </Stack>
    );
  } else if (view === 'failed') body = <FailedView bitDepth={bitDepth} />;
  else if (view === 'processing') body = <ProcessingView />;
  else if (view === 'results' && s.result) body = <ResultsView result={s.result} />;
  else if (view === 'configure')
    body = (
      <>
        <ConfigureView bitDepth={bitDepth} setBitDepth={setBitDepth} />
        <RecentSplits />
      </>
    );
  else
    body = (
      <>
        <PackPanel />
        <RecentSplits />
      </>
    );
  return (
    <Stack gap="lg" p="md">
      <div>
        <Title order={2}>Stem Splitter</Title>
        <Text size="sm" c="dimmed">
          Split a full song into drums, bass, vocals and other instruments, then chop and upload the
          parts you want.
        </Text>
      </div>
      <Text role="status" style={{ position: 'absolute', left: -10000 }}>
        {ANNOUNCE[view]}
      </Text>
      {body}
    </Stack>
  );
}
