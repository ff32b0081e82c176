// @vitest-environment node
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import {
  copyrightLicence,
  engineNotices,
  engineNoticesFromBuild,
  linkPaths,
  type DebianPackage,
  type PackageDatabase,
} from './engineNotices';

const MACHINE_READABLE = `Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: OpenSSL
Source: https://www.openssl.org

Files: debian/*
Copyright: 2020 Debian
License: GPL-2+

Files: *
Copyright: 1995-2020, The OpenSSL Project Authors
	   1995-1998, Eric A. Young
License: Apache-2.0
 Licensed under the Apache License, Version 2.0.
`;

function database(
  owners: Record<string, string>,
  packages: DebianPackage[],
  copyrights: Record<string, string>,
): PackageDatabase {
  return {
    owners: (paths) =>
      new Map(paths.filter((p) => p in owners).map((p) => [p, owners[p]] as [string, string])),
    describe: (binaries) => packages.filter((p) => binaries.includes(p.binary)),
    copyright: (binary) => copyrights[binary] ?? null,
  };
}

describe('licences in Debian copyright files', () => {
  it.each([
    ['the "Files: *" paragraph of a machine-readable file', MACHINE_READABLE, 'Apache-2.0'],
    [
      'the first files paragraph when none covers every file',
      'Format: https://x/\n\nFiles: src/*\nCopyright: me\nLicense: Expat\n',
      'Expat',
    ],
    ['a file in free form', 'This package was debianized by someone.\nIt is GPL.\n', 'See notice'],
    [
      'a machine-readable file without licences',
      'Format: https://x/\nUpstream-Name: y\n',
      'See notice',
    ],
  ])('%s', (_, text, licence) => {
    expect(copyrightLicence(text)).toBe(licence);
  });
});

describe('notices of the native core', () => {
  const db = database(
    {
      '/usr/lib/libssl.so': 'libssl3',
      '/usr/lib/libcrypto.so': 'libssl3',
      '/usr/lib/libavcodec.so': 'libavcodec59',
      '/usr/lib/libavformat.so': 'libavformat59',
      '/usr/share/cmake/nlohmann_json/nlohmann_jsonConfig.cmake': 'nlohmann-json3-dev',
    },
    [
      {
        binary: 'libssl3',
        source: 'openssl',
        version: '3.0.19-1',
        homepage: 'https://openssl.org/',
      },
      { binary: 'libavcodec59', source: 'ffmpeg', version: '7:5.1.8-0' },
      { binary: 'libavformat59', source: 'ffmpeg', version: '7:5.1.8-0' },
      { binary: 'nlohmann-json3-dev', source: 'nlohmann-json3', version: '3.11.2-2' },
    ],
    {
      libssl3: MACHINE_READABLE,
      libavcodec59:
        'Format: https://x/\nSource: https://ffmpeg.org/\n\nFiles: *\nLicense: LGPL-2.1+\n',
      libavformat59: 'Format: https://x/\n\nFiles: *\nLicense: GPL-2+\n',
    },
  );

  it('lists one notice per source package that owns a linked file, with its copyright file', () => {
    const notices = engineNotices(
      [
        '/usr/lib/libssl.so',
        '/usr/lib/libcrypto.so',
        '/usr/lib/libavformat.so',
        '/usr/lib/libavcodec.so',
        '/usr/share/cmake/nlohmann_json/nlohmann_jsonConfig.cmake',
        '/opt/unowned.so',
      ],
      db,
    );
    expect(notices.map((n) => [n.name, n.version, n.license, n.kind, n.repository])).toEqual([
      ['ffmpeg', '7:5.1.8-0', 'LGPL-2.1+', 'engine', 'https://ffmpeg.org/'],
      ['nlohmann-json3', '3.11.2-2', 'UNKNOWN', 'engine', undefined],
      ['openssl', '3.0.19-1', 'Apache-2.0', 'engine', 'https://openssl.org/'],
    ]);
    expect(notices[2].text).toBe(MACHINE_READABLE.trim());
    expect(notices[1].text).toBeUndefined();
  });

  it('fails a build whose linked libraries no package owns, instead of shipping an empty list', () => {
    expect(() => engineNotices(['/opt/unowned.so'], db)).toThrow(/no Debian package/);
    expect(engineNotices([], db)).toEqual([]);
  });

  it('reads the file the native build names, keeping only paths', () => {
    expect(
      linkPaths('/usr/lib/libssl.so\n-pthread\n\n/usr/lib/libssl.so\n  /usr/lib/libcrypto.so \n'),
    ).toEqual(['/usr/lib/libssl.so', '/usr/lib/libcrypto.so']);
    const file = join(mkdtempSync(join(tmpdir(), 'engine-')), 'engine-libraries.txt');
    writeFileSync(file, '/usr/lib/libssl.so\n');
    expect(
      engineNoticesFromBuild({ KESTRIN_ENGINE_LIBRARIES: file }, db).map((n) => n.name),
    ).toEqual(['openssl']);
    expect(engineNoticesFromBuild({}, db)).toEqual([]);
  });
});
