// A desktop for the export saving service: save and folder dialogs that answer as scripted, and
// a file system of its own that records each file written and fails the writes a test names.
import { setBridgeTransport } from '../src/platform/bridge';
import { createFakeBridge, type FakeBridge } from './fakeBridge';

export interface ExportDesktopOptions {
  /** What the save dialog answers: a path, or null for a cancel. */
  savePath?: string | null;
  /** What the folder dialog answers. */
  folder?: string | null;
  /** Paths already there. */
  existing?: string[];
  /** Paths (or file names) whose write fails, with the error text. */
  failures?: Record<string, string>;
}

export interface ExportDesktop {
  bridge: FakeBridge;
  /** Every file written, path to bytes. */
  written: Map<string, Uint8Array>;
  /** The options each dialog was opened with. */
  dialogs: { command: string; options: Record<string, unknown> }[];
  revealed: string[][];
}

export function installExportDesktop(o: ExportDesktopOptions = {}): ExportDesktop {
  const written = new Map<string, Uint8Array>();
  const existing = new Set(o.existing ?? []);
  const dialogs: ExportDesktop['dialogs'] = [];
  const revealed: string[][] = [];
  const failureFor = (path: string) =>
    o.failures?.[path] ?? o.failures?.[path.split('/').pop() ?? ''];
  const bridge = createFakeBridge({
    'plugin:dialog|save': (a) => {
      dialogs.push({
        command: 'save',
        options: (a as { options: Record<string, unknown> }).options,
      });
      return o.savePath === undefined ? '/home/u/Music/out.zip' : o.savePath;
    },
    'plugin:dialog|open': (a) => {
      dialogs.push({
        command: 'open',
        options: (a as { options: Record<string, unknown> }).options,
      });
      return o.folder === undefined ? '/home/u/Exports' : o.folder;
    },
    'plugin:path|resolve_directory': () => '/home/u/Downloads',
    // The bytes come as the raw body, the path and options beside them.
    'plugin:fs|write_file': (bytes, args) => {
      const { path, options } = args as { path: string; options: { createNew?: boolean } };
      const failure = failureFor(path);
      if (failure) throw failure;
      if (options.createNew && (existing.has(path) || written.has(path)))
        throw `failed to open file at path: ${path} with error: File exists (os error 17)`;
      written.set(path, (bytes as Uint8Array).slice());
      return null;
    },
    'plugin:opener|reveal_item_in_dir': (a) => {
      revealed.push((a as { paths: string[] }).paths);
      return null;
    },
  });
  setBridgeTransport(bridge);
  return { bridge, written, dialogs, revealed };
}
