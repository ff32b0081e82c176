// @vitest-environment node
import { buildArchive, fixtureHeader } from '../../test-support/projects/archiveFixture';
import { createTar, extractTar, TarError, walkTar, type TarLimits } from './tar';

const text = (s: string) => new TextEncoder().encode(s);
const field = (h: Uint8Array, from: number, to: number) =>
  Array.from(h.subarray(from, to), (c) => (c === 0 ? '\\0' : String.fromCharCode(c))).join('');

describe('createTar', () => {
  it('builds headers with plain octal fields and a checksum that tar accepts', () => {
    const out = createTar([
      { name: 'pads', buffer: new Uint8Array(0), typeflag: '5' },
      { name: 'pads/a/p01', buffer: text('x'.repeat(27)), typeflag: '0' },
    ]);
    expect(out.length).toBe(512 + 512 + 512 + 1024);
    const dir = out.subarray(0, 512);
    expect(field(dir, 100, 108)).toBe('0000755\\0');
    expect(field(dir, 124, 126)).toBe('\\0\\0'); // no size written for an empty entry
    const file = out.subarray(512, 1024);
    expect(field(file, 100, 108)).toBe('0000644\\0');
    expect(field(file, 124, 127)).toBe('33\\0');
    expect(String.fromCharCode(file[156])).toBe('0');
    let sum = 0;
    for (let i = 0; i < 512; i++) sum += i >= 148 && i < 156 ? 0x20 : file[i];
    const digits = sum.toString(8);
    expect(field(file, 148, 156)).toBe(`${digits}\\0${' '.repeat(7 - digits.length)}`);
    expect(out.subarray(1024 + 27, 1536).every((b) => b === 0)).toBe(true);
    expect(out.subarray(out.length - 1024).every((b) => b === 0)).toBe(true);
  });

  it('keeps a header as read only while its size field still fits the data', () => {
    const header = fixtureHeader({ name: 'settings', data: new Uint8Array(3), mtime: 42 });
    const same = createTar([
      { name: 'settings', buffer: new Uint8Array(3), typeflag: '0', header },
    ]);
    expect(same.subarray(0, 512)).toEqual(header);
    const grown = createTar([
      { name: 'settings', buffer: new Uint8Array(4), typeflag: '0', header },
    ]);
    expect(grown.subarray(0, 512)).not.toEqual(header);
    expect(field(grown, 124, 126)).toBe('4\\0');
  });
});

describe('extractTar', () => {
  it('reads entries with their headers and copies of their data', () => {
    const bytes = buildArchive([
      { name: 'pads', type: '5' },
      { name: 'live', data: new Uint8Array(48).fill(1) },
      { name: 'empty' },
    ]);
    const entries = extractTar(bytes);
    expect(entries.map((e) => [e.name, e.typeflag, e.buffer.length])).toEqual([
      ['pads', '5', 0],
      ['live', '0', 48],
      ['empty', '0', 0],
    ]);
    expect(entries[1].header).toEqual(bytes.subarray(512, 1024));
    entries[1].buffer[0] = 99;
    expect(bytes[1024]).toBe(1);
  });

  it('ends quietly at a short tail or an empty name, and lists data past the end as empty', () => {
    const whole = buildArchive([{ name: 'a', data: new Uint8Array(600).fill(2) }, { name: 'b' }]);
    expect(extractTar(whole.subarray(0, 511))).toEqual([]);
    const cut = extractTar(whole.subarray(0, 512 + 100));
    expect(cut.map((e) => [e.name, e.buffer.length])).toEqual([['a', 0]]);
    const badSize = whole.slice();
    badSize.fill(0x39, 124, 135); // "99999999999" is not octal: the size reads as 0
    expect(extractTar(badSize)[0]).toMatchObject({ name: 'a', buffer: new Uint8Array(0) });
  });

  const unsafe = ['/etc/passwd', '../x', 'pads/../../x', 'a\\..\\b', 'C:\\x', '\\share'];
  it.each(unsafe)('refuses the entry name %j when reading and writing', (name) => {
    expect(() => extractTar(buildArchive([{ name, data: text('x') }]))).toThrow(TarError);
    expect(() => createTar([{ name, buffer: text('x'), typeflag: '0' }])).toThrow(TarError);
  });

  it('accepts names that only look like parent folders', () => {
    const names = ['a..b', '..hidden', 'x/..y'];
    const entries = extractTar(
      createTar(names.map((name) => ({ name, buffer: text('1'), typeflag: '0' }))),
    );
    expect(entries.map((e) => e.name)).toEqual(names);
  });

  it('refuses archives over the size and entry caps before reading them', () => {
    const limits: TarLimits = { maxArchiveBytes: 4096, maxEntries: 2 };
    const three = buildArchive([{ name: 'a' }, { name: 'b' }, { name: 'c' }]);
    expect(() => extractTar(three, limits)).toThrow('more than 2 entries');
    expect(() => extractTar(new Uint8Array(4097), limits)).toThrow('more than the 4096 bytes');
    expect(() =>
      createTar([{ name: 'a', buffer: new Uint8Array(3000), typeflag: '0' }], limits),
    ).toThrow(TarError);
    expect(() =>
      createTar(
        ['a', 'b', 'c'].map((name) => ({ name, buffer: new Uint8Array(0), typeflag: '0' })),
        limits,
      ),
    ).toThrow('more than 2 entries');
  });
});

describe('walkTar', () => {
  const pad = { name: 'pads/a/p01', data: new Uint8Array(27) };

  it.each([
    ['two zero blocks', buildArchive([pad]), 'end-marker'],
    ['one zero block', buildArchive([pad], 1), 'no-end-marker'],
    ['no zero block', buildArchive([pad], 0), 'no-end-marker'],
    ['data cut short', buildArchive([pad], 0).subarray(0, 520), 'data-past-end'],
  ])('says how an archive with %s ends', (_, bytes, ending) => {
    expect(walkTar(bytes).ending).toBe(ending);
  });

  it('stops at a header whose size is not octal, and at the entry cap', () => {
    const bytes = buildArchive([pad, { name: 'b' }]);
    bytes.fill(0x38, 1024 + 124, 1024 + 135);
    const walk = walkTar(bytes);
    expect(walk.ending).toBe('bad-header');
    expect(walk.entries.map((e) => e.name)).toEqual(['pads/a/p01']);
    expect(walk.endOffset).toBe(1024);
    expect(
      walkTar(buildArchive([pad, pad]), { maxArchiveBytes: 1 << 20, maxEntries: 1 }).ending,
    ).toBe('too-many-entries');
  });

  it('joins the ustar prefix to the name and reports where the data lies', () => {
    const bytes = buildArchive([{ name: 'p01', data: new Uint8Array(30) }]);
    bytes.set(text('ustar\0'), 257);
    bytes.set(text('pads/b'), 345);
    const [entry] = walkTar(bytes).entries;
    expect(entry).toMatchObject({ name: 'pads/b/p01', size: 30, headerOffset: 0, dataOffset: 512 });
  });
});
