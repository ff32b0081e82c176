// The File Manager page's ties to the app outside React: notices, playing a WAV on the computer,
// the controller's reports, contextual help, and sending picked or dropped files.
import { notifications } from '@mantine/notifications';
import { audioContextManager } from '../../audio/contextManager';
import { whilePlaying } from '../../audio/playbackStops';
import {
  FileManagerController,
  type FileManagerUi,
} from '../../deviceTools/fileManager/fileManagerController';
import type { Notice } from '../../deviceTools/fileManager/sendFiles';
import { NONE_SUPPORTED_DROP, NONE_SUPPORTED_PICK } from '../../deviceTools/fileManager/sending';
import { track, trackError } from '../../platform/analytics';
import { helpProps, type HelpText } from '../../platform/help';
import { noteSentToDevice } from '../../onboarding/checklist';
import { eventLog } from '../../projects/services';
import { reviewPrompt } from '../../review';
import { TOUCH } from './fileManagerPageModel';

export function showNotice(n: Notice): void {
  notifications.show({
    title: n.title,
    message: n.message,
    color: n.color,
    autoClose: n.sticky ? false : 6_000,
  });
}

function playWav(wav: Uint8Array, options: { gain?: number } = {}): { stop(): void } {
  let source: AudioBufferSourceNode | null = null;
  let stopped = false;
  const stop = () => {
    stopped = true;
    unregister();
    try {
      source?.stop();
    } catch {
      // already ended
    }
  };
  const unregister = whilePlaying(stop);
  void (async () => {
    const ctx = await audioContextManager().getAudioContext();
    const buffer = await ctx.decodeAudioData(wav.slice().buffer);
    if (stopped) return;
    source = ctx.createBufferSource();
    const gain = options.gain ?? 1;
    if (gain !== 1)
      for (let c = 0; c < buffer.numberOfChannels; c++) {
        const data = buffer.getChannelData(c);
        for (let i = 0; i < data.length; i++) data[i] *= gain;
      }
    source.buffer = buffer;
    source.connect(ctx.destination);
    source.onended = unregister;
    source.start();
  })().catch(unregister);
  return { stop };
}

export const ui: FileManagerUi = {
  notify: showNotice,
  touch: TOUCH,
  track: (event, properties) => track(event, properties),
  trackError: (name, error) => trackError(name, 'file_manager', { message: error }),
  playWav,
  sent: (count) => {
    noteSentToDevice();
    void reviewPrompt.requestAfterSuccess('send');
    void eventLog.logEvent('sample_uploaded', { count, source: 'file_manager' });
  },
};

export async function sendTo(
  fm: FileManagerController,
  files: File[],
  slot: number,
  fromPicker: boolean,
): Promise<void> {
  if (files.length === 0) {
    showNotice({
      title: 'Nothing to Send',
      message: fromPicker ? NONE_SUPPORTED_PICK : NONE_SUPPORTED_DROP,
      color: 'yellow',
    });
    return;
  }
  await fm.sendFiles(files, slot, fromPicker ? 'picker' : 'drop');
}

/** A control's contextual help. */
export const help = (t: HelpText) => helpProps(t.title, t.description);
