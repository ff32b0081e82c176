// A Stem Splitter source that never delivers, through kestrin-headless: a pipe in the page's
// staging folder, held open by a writer that sent half a WAV header and nothing more. Asking for
// its length answers at once instead of waiting for the rest, a split refuses it without
// claiming the job, and the host still ends as soon as it is told to.
import { execFileSync } from 'node:child_process';
import { closeSync, constants, mkdirSync, openSync, writeSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { invoke } from '../src/platform/bridge';
import { startNodeBridge } from './fixtures';

describe('a source that never delivers', () => {
  it('is answered without waiting, refused for a split, and never holds the exit', async () => {
    const { app, stop } = await startNodeBridge();
    const inputs = join(app.home, '.cache/app.kestrin.desktop/stems-inputs');
    mkdirSync(inputs, { recursive: true });
    const pipe = join(inputs, 'stuck.wav');
    execFileSync('mkfifo', [pipe]);
    // Read and write, so opening does not wait for a reader; the reader then waits for more.
    const writer = openSync(pipe, constants.O_RDWR);
    try {
      writeSync(writer, Buffer.from('RIFF\xff\xff\xff\x7fWAVEfmt ', 'latin1'));
      expect(await invoke('stems_prepare_source', { sourcePath: pipe })).toMatchObject({
        path: pipe,
        name: 'stuck.wav',
        durationSeconds: null,
        staged: false,
      });
      await expect(invoke('stems_separate', { sourcePath: pipe, jobId: 'stuck' })).rejects.toThrow(
        'does not exist',
      );
      await stop(); // resolves once the host process has ended
      expect(app.process.exitCode).toBe(0);
    } finally {
      closeSync(writer);
    }
  }, 60_000);
});
