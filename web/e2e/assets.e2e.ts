// The embedded assets through kestrin-headless: everything the page, its manifest and its scripts
// reference is served as itself. An unknown path answers the page (so hash routes work), which
// would hide a missing picture: a missing one shows here as HTML where a picture belongs.
import { describe, expect, it } from 'vitest';
import { headlessSuite } from './fixtures';

const suite = headlessSuite({ openPage: false });

const TYPES: Record<string, RegExp> = {
  png: /^image\/png$/,
  ico: /^image\/(x-icon|vnd\.microsoft\.icon)$/,
  svg: /^image\/svg\+xml/,
  css: /^text\/css/,
  js: /^text\/javascript/,
  json: /^application\/(manifest\+)?json/,
  txt: /^text\/plain/,
  wav: /^audio\/(x-)?wav/,
  woff: /^font\/woff$/,
  woff2: /^font\/woff2$/,
  ttf: /^font\/ttf$/,
};

/** The icons and device pictures every build carries, by the paths the shell gives them. */
const PICTURES = [
  '/favicon.ico',
  '/logo192.png',
  '/logo512.png',
  '/assets/favicon.ico',
  '/assets/favicon.svg',
  '/assets/favicon.png',
  '/assets/favicon-16.png',
  '/assets/favicon-32.png',
  '/assets/favicon-48.png',
  '/assets/favicon-64.png',
  ...[72, 96, 128, 144, 152, 192, 384, 512].map((s) => `/assets/icon-${s}x${s}.png`),
  '/assets/icon-512x512-original.png',
  '/assets/vantorel-mark.png',
  '/assets/devices/device-ep133.png',
  '/assets/devices/device-ep1320.png',
  '/assets/devices/device-ep40.png',
];

async function get(path: string): Promise<{ type: string; bytes: Uint8Array }> {
  const res = await fetch(new URL(path, suite.app.origin));
  expect(res.status, path).toBe(200);
  return {
    type: res.headers.get('content-type') ?? '',
    bytes: new Uint8Array(await res.arrayBuffer()),
  };
}

/** Fails when the path is answered with anything but a file of its own kind. */
async function expectServedAsItself(path: string): Promise<Uint8Array> {
  const ext = /\.([a-z0-9]+)$/i.exec(path)?.[1]?.toLowerCase() ?? '';
  const { type, bytes } = await get(path);
  const rule = TYPES[ext];
  expect(rule, `${path}: no expected type for .${ext}`).toBeDefined();
  expect(type, `${path} is answered as ${type}`).toMatch(rule);
  if (ext === 'png') expect([...bytes.subarray(0, 4)], path).toEqual([0x89, 0x50, 0x4e, 0x47]);
  if (ext === 'ico') expect([...bytes.subarray(0, 4)], path).toEqual([0, 0, 1, 0]);
  return bytes;
}

const text = (b: Uint8Array) => new TextDecoder().decode(b);

/** Every local file the page's head and body name (links, scripts, pictures). */
function pageReferences(html: string): string[] {
  return [...html.matchAll(/\b(?:href|src)="(\/[^"#?]*)"/g)].map((m) => m[1]);
}

/** Local pictures and sounds named in a script, and the build's script chunks it loads. */
function scriptReferences(js: string, at: string): { files: string[]; chunks: string[] } {
  const files = [...js.matchAll(/["'`](\/assets\/[\w./-]+\.(?:png|svg|ico|wav|jpg|webp))["'`]/g)];
  const chunks: string[] = [];
  // Chunks carry the build's content hash; other names in a script are a library's own text.
  for (const m of js.matchAll(/["'`]((?:\.\/|\/?assets\/)[\w.-]+-[\w-]{8}\.js)["'`]/g)) {
    const name = m[1];
    chunks.push(
      name.startsWith('./')
        ? new URL(name, new URL(at, 'http://x/')).pathname
        : `/${name.replace(/^\//, '')}`,
    );
  }
  return { files: files.map((m) => m[1]), chunks };
}

describe('embedded assets', () => {
  it('serves every picture and script the page, its manifest and its scripts reference', async () => {
    const html = text((await get('/index.html')).bytes);
    const fromPage = pageReferences(html);
    expect(fromPage).toContain('/favicon.ico');

    const manifest = JSON.parse(text(await expectServedAsItself('/manifest.json'))) as {
      icons: { src: string }[];
    };
    const fromManifest = manifest.icons.map((i) => new URL(i.src, 'http://x/').pathname);

    const fromScripts = new Set<string>();
    const queue = fromPage.filter((p) => p.endsWith('.js'));
    const seen = new Set<string>();
    while (queue.length > 0) {
      const script = queue.shift()!;
      if (seen.has(script)) continue;
      seen.add(script);
      const refs = scriptReferences(text(await expectServedAsItself(script)), script);
      refs.files.forEach((f) => fromScripts.add(f));
      queue.push(...refs.chunks);
    }
    expect(fromScripts).toContain('/assets/devices/device-ep40.png');
    // The Sample Editor's demo sound, from its lazily loaded page.
    expect([...fromScripts].some((f) => /^\/assets\/keys-[\w-]+\.wav$/.test(f))).toBe(true);

    for (const path of new Set([...fromPage, ...fromManifest, ...fromScripts, ...PICTURES]))
      await expectServedAsItself(path);
  });

  it('answers an unknown picture with the page, which the check above tells apart', async () => {
    const { type } = await get('/assets/devices/device-ep9999.png');
    expect(type).toMatch(/^text\/html/);
  });
});
