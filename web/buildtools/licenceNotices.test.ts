// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { interfaceNotices, repositoryUrl, type PackageFiles } from './licenceNotices';

function folder(tree: Record<string, Record<string, string>>): PackageFiles {
  return {
    list: (dir) => (dir in tree ? Object.keys(tree[dir]) : null),
    read: (path) => {
      const cut = path.lastIndexOf('/');
      return tree[path.slice(0, cut)][path.slice(cut + 1)];
    },
  };
}

describe('licence notices of the interface', () => {
  const lock = JSON.stringify({
    packages: {
      '': { name: 'kestrin-web', version: '1.9.0' },
      'node_modules/fflate': { version: '0.8.2', license: 'MIT' },
      'node_modules/@mantine/core': { version: '7.17.8', license: 'MIT' },
      'node_modules/a/node_modules/b': { version: '1.0.0', license: 'ISC' },
      'node_modules/vitest': { version: '4.1.0', license: 'MIT', dev: true },
      'node_modules/fsevents': { version: '2.3.3', license: 'MIT', devOptional: true },
      'node_modules/gone': { version: '1.0.0', license: 'MIT' },
    },
  });
  const files = folder({
    'node_modules/fflate': {
      'package.json': JSON.stringify({ repository: 'github:101arrowz/fflate' }),
      LICENSE: 'MIT License\n\nCopyright (c) 2020 Arjun Barrett\n',
    },
    'node_modules/@mantine/core': {
      'package.json': JSON.stringify({
        repository: { type: 'git', url: 'git+https://github.com/mantinedev/mantine.git' },
      }),
      'LICENSE.md': 'MIT',
      'NOTICE.txt': 'Portions by others.',
      'README.md': 'not a licence',
    },
    'node_modules/a/node_modules/b': { 'package.json': '{}' },
    'node_modules/vitest': { LICENSE: 'MIT' },
  });

  it('lists the shipped packages, sorted, with their licence files and repository', () => {
    expect(interfaceNotices(lock, files)).toEqual([
      {
        name: '@mantine/core',
        version: '7.17.8',
        license: 'MIT',
        kind: 'interface',
        repository: 'https://github.com/mantinedev/mantine',
        text: 'MIT\n\nPortions by others.',
      },
      { name: 'b', version: '1.0.0', license: 'ISC', kind: 'interface' },
      {
        name: 'fflate',
        version: '0.8.2',
        license: 'MIT',
        kind: 'interface',
        repository: 'https://github.com/101arrowz/fflate',
        text: 'MIT License\n\nCopyright (c) 2020 Arjun Barrett',
      },
    ]);
  });

  it.each([
    ['github:owner/repo', 'https://github.com/owner/repo'],
    ['owner/repo', 'https://github.com/owner/repo'],
    [{ url: 'git+https://github.com/o/r.git' }, 'https://github.com/o/r'],
    ['git://github.com/o/r.git', 'https://github.com/o/r'],
    ['git@github.com:o/r.git', 'https://github.com/o/r'],
    ['javascript:alert(1)', undefined],
    [42, undefined],
  ])('repository %j', (field, url) => {
    expect(repositoryUrl(field)).toBe(url);
  });
});
