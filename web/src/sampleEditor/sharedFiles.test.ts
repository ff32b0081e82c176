// Files handed over by the system: taking the list once, reading it, and what the editor says.
import { describe, expect, it } from 'vitest';
import { fakeAudioBackend } from '../../test-support/audio/fakeAudioBackend';
import { writeWav } from '../audio';
import { createEditorStore } from './editorStore';
import { loadFiles } from './loadFlows';
import {
  FILE_OPEN_URLS_KEY,
  fileUrl,
  handOverOpenedFiles,
  readSharedFiles,
  sharedFileName,
  sharedResultNotice,
  takeSharedUrls,
  unreadableNotice,
} from './sharedFiles';

const wav = () =>
  writeWav({ sampleRate: 8000, frameCount: 80, channels: [new Float32Array(80).fill(0.25)] });

function storage(value: string | null) {
  const map = new Map<string, string>();
  if (value !== null) map.set(FILE_OPEN_URLS_KEY, value);
  return {
    getItem: (k: string) => map.get(k) ?? null,
    removeItem: (k: string) => void map.delete(k),
    map,
  };
}

const editor = () =>
  createEditorStore({
    persistence: { saveCurrentSession: async () => true },
    recoveryPending: () => false,
  });

async function share(store: ReturnType<typeof editor>, names: string[]) {
  const files = names.map((name) => ({ name, bytes: wav() }));
  const result = await loadFiles(files, {
    store,
    backend: fakeAudioBackend(),
    confirmReplace: async () => true,
  });
  return sharedResultNotice(result, names.length, store.get().doc.mode);
}

describe('the shared address list', () => {
  it.each([
    ['["https://x/a.wav","blob:y"]', ['https://x/a.wav', 'blob:y']],
    ['["https://x/a.wav", 3, null, ""]', ['https://x/a.wav']],
    ['{"a":1}', []],
    ['not json', []],
    [null, []],
  ])('%s gives %j and is removed', (raw, urls) => {
    const s = storage(raw);
    expect(takeSharedUrls(s)).toEqual(urls);
    expect(s.map.has(FILE_OPEN_URLS_KEY)).toBe(false);
  });

  it.each([
    ['https://h/files/Warm%20Pad%20C3.wav?x=1', 'Warm Pad C3.wav'],
    ['https://h/', 'shared-audio.wav'],
    ['https://h/a/..%2F..%2Fetc%2Fpasswd', '.._.._etc_passwd'],
    ['https://h/bad%E0%A4%A.wav', 'bad%E0%A4%A.wav'],
  ])('%s is named %s', (url, name) => {
    expect(sharedFileName(url)).toBe(name);
  });

  it('reads what it can and names what it cannot, refusing other schemes unread', async () => {
    const asked: string[] = [];
    const fetcher = async (url: string) => {
      asked.push(url);
      if (url.endsWith('gone.wav')) return new Response(null, { status: 404 });
      if (url.endsWith('huge.wav'))
        return new Response('x', { headers: { 'content-length': String(2 ** 30) } });
      return new Response(wav().slice().buffer);
    };
    const r = await readSharedFiles(
      ['https://h/a.wav', 'https://h/gone.wav', 'file:///etc/passwd', 'https://h/huge.wav'],
      fetcher,
    );
    expect(r.files.map((f) => f.name)).toEqual(['a.wav']);
    expect(r.unreadable).toEqual(['gone.wav', 'passwd', 'huge.wav']);
    expect(asked).not.toContain('file:///etc/passwd');
  });

  it.each([
    [['a.wav'], "Couldn't Open the File", "a.wav couldn't be read. Share it to Kestrin again."],
    [
      ['a', 'b', 'c', 'd', 'e'],
      "Couldn't Open 5 Files",
      "a, b, c and 2 more couldn't be read. Share them to Kestrin again.",
    ],
  ])('unreadable %j', (names, title, message) => {
    expect(unreadableNotice(names)).toEqual({ title, message });
  });
});

describe('files the program was opened with', () => {
  function shell(taken: unknown) {
    const s = new Map<string, string>();
    const opened: string[] = [];
    let announced = 0;
    const sources = {
      take: async () => {
        if (taken instanceof Error) throw taken;
        const t = taken;
        taken = [];
        return t;
      },
      onNewInstance: async () => () => {},
      storage: {
        getItem: (k: string) => s.get(k) ?? null,
        setItem: (k: string, v: string) => void s.set(k, v),
      },
      announce: () => void announced++,
    };
    const open = (p: string) => void opened.push(p);
    return { s, sources, open, opened, announced: () => announced };
  }

  it('leaves their addresses after any already waiting and opens the editor, once', async () => {
    const sh = shell(['/home/me/Loops/Break #1 100%.wav', 'relative.wav', 7, '/b.mp3']);
    sh.s.set(FILE_OPEN_URLS_KEY, JSON.stringify(['https://h/a.wav']));
    expect(await handOverOpenedFiles(sh.sources, sh.open)).toBe(true);
    const urls = JSON.parse(sh.s.get(FILE_OPEN_URLS_KEY)!) as string[];
    expect(urls).toEqual([
      'https://h/a.wav',
      'file:///home/me/Loops/Break%20%231%20100%25.wav',
      'file:///b.mp3',
    ]);
    expect(sh.opened).toEqual(['/sample-editor']);
    expect(sh.announced()).toBe(1);
    // Taken once: a later launch without files opens nothing.
    expect(await handOverOpenedFiles(sh.sources, sh.open)).toBe(false);
    expect(sh.opened).toHaveLength(1);
  });

  it.each([[[]], [null], [{ 0: '/a.wav' }], [new Error('not in the native shell')]])(
    'with %j waiting opens nothing',
    async (taken) => {
      const sh = shell(taken);
      expect(await handOverOpenedFiles(sh.sources, sh.open)).toBe(false);
      expect(sh.opened).toEqual([]);
      expect(sh.s.size).toBe(0);
    },
  );

  it('reads local addresses through the shell only, by their decoded path', async () => {
    const asked: string[] = [];
    const readLocal = async (path: string) => {
      asked.push(path);
      if (path.endsWith('refused.wav')) throw new Error('forbidden path');
      return wav();
    };
    const fetcher = async () => {
      throw new Error('a local address is never fetched');
    };
    const r = await readSharedFiles(
      [
        fileUrl('/home/me/Loops/Break #1 100%.wav'),
        'file://localhost/x/b.wav',
        'file://otherhost/x/c.wav',
        'file:///x/nul%00.wav',
        fileUrl('/x/refused.wav'),
      ],
      fetcher,
      readLocal,
    );
    expect(r.files.map((f) => f.name)).toEqual(['Break #1 100%.wav', 'b.wav']);
    expect(r.unreadable).toEqual(['c.wav', 'nul\u0000.wav', 'refused.wav']);
    expect(asked).toEqual(['/home/me/Loops/Break #1 100%.wav', '/x/b.wav', '/x/refused.wav']);
  });
});

describe('what the editor says after a share', () => {
  it('in a single-sample mode keeps the last file and names what it replaced', async () => {
    const store = editor();
    store.dispatch({ type: 'SET_MODE', mode: 'single' });
    await share(store, ['Old.wav']);
    expect(await share(store, ['A.wav', 'B.wav'])).toEqual({
      title: '1 of 2 Files Added',
      message:
        'B.wav is in the editor. It replaced Old.wav, which was already there. One Shot holds one sample, so the last file replaced A.wav. To use them all, switch to Multisample and share them again.',
    });
  });

  it('in a list mode adds them all', async () => {
    expect(await share(editor(), ['A.wav', 'B.wav'])).toEqual({
      title: '2 Files Added',
      message: 'A.wav and B.wav are in the editor.',
    });
    const store = editor();
    store.dispatch({ type: 'SET_MODE', mode: 'loop' });
    expect(await share(store, ['Loop.wav'])).toEqual({
      title: 'File Added',
      message: 'Loop.wav is in the editor.',
    });
  });

  it('in a full kit names the files left out', async () => {
    const store = editor();
    store.dispatch({ type: 'SET_MODE', mode: 'kit' });
    await share(
      store,
      Array.from({ length: 11 }, (_, i) => `Pad ${i}.wav`),
    );
    expect(await share(store, ['X.wav', 'Y.wav', 'Z.wav'])).toEqual({
      title: '1 of 3 Files Added',
      message:
        "X.wav is in the editor. Y.wav and Z.wav weren't added. The kit holds up to 12 samples, so remove some and share them again.",
    });
  });
});
