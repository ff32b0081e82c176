// The interface's layer rules that eslint's own import rule cannot say: domain modules hold no
// React (models stay testable and reusable without a renderer), a page never imports another
// page (shared pieces move down to platform/ui or a domain module, so pages can be split, lazy
// loaded and removed one at a time), production code never imports test-support, and no module
// reaches itself through its imports.
import fs from 'node:fs';
import path from 'node:path';
import ts from 'typescript';

// Packages that bring React (or a React binding) into a module. `zustand/vanilla` is the
// React-free store; plain `zustand` is its React hook.
const reactPackage =
  /^(react|react-dom|react-dom\/.*|react-[\w-]+(\/.*)?|@mantine\/.*|@tabler\/icons-react|@tanstack\/react-.*|@testing-library\/react|zustand)$/;

// Every way a module names another: import, export … from, and import().
function eachSource(context, check) {
  const visit = (node) => {
    if (node.source && node.source.type === 'Literal' && typeof node.source.value === 'string') {
      check(node.source, node.source.value);
    }
  };
  return {
    ImportDeclaration: visit,
    ExportNamedDeclaration: visit,
    ExportAllDeclaration: visit,
    ImportExpression: visit,
  };
}

const noReact = {
  meta: {
    type: 'problem',
    docs: { description: 'domain modules are plain TypeScript: no React, no views' },
    schema: [],
    messages: {
      package:
        "domain modules stay free of React: '{{name}}' belongs in pages/ or platform/ui (a store uses zustand/vanilla)",
      jsx: 'domain modules stay free of React: views belong in pages/ or platform/ui',
    },
  },
  create(context) {
    const jsx = (node) => context.report({ node, messageId: 'jsx' });
    return {
      ...eachSource(context, (node, name) => {
        if (reactPackage.test(name)) context.report({ node, messageId: 'package', data: { name } });
      }),
      JSXElement: jsx,
      JSXFragment: jsx,
    };
  },
};

// The page folder a path lies in (`src/pages/<page>/…`), or null.
function pageOf(file) {
  const parts = path.normalize(file).split(path.sep);
  for (let i = parts.length - 3; i >= 0; i--) {
    if (parts[i] === 'src' && parts[i + 1] === 'pages') {
      return parts[i + 2];
    }
  }
  return null;
}

const noCrossPageImport = {
  meta: {
    type: 'problem',
    docs: { description: 'a page imports no other page' },
    schema: [],
    messages: {
      crossPage:
        'pages/{{from}} imports pages/{{to}}: move what both need to platform/ui or a domain module',
    },
  },
  create(context) {
    const file = context.filename ?? context.getFilename();
    const from = pageOf(file);
    if (!from) return {};
    return eachSource(context, (node, name) => {
      if (!name.startsWith('.')) return;
      const to = pageOf(path.resolve(path.dirname(file), name));
      if (to && to !== from) context.report({ node, messageId: 'crossPage', data: { from, to } });
    });
  },
};

const noTestSupport = {
  meta: {
    type: 'problem',
    docs: { description: 'production code never imports test-support' },
    schema: [],
    messages: {
      testSupport:
        "production code imports test-support ('{{name}}'): tests pass doubles in instead",
    },
  },
  create(context) {
    const dir = path.dirname(context.filename ?? context.getFilename());
    return eachSource(context, (node, name) => {
      if (!name.startsWith('.')) return;
      if (path.resolve(dir, name).split(path.sep).includes('test-support')) {
        context.report({ node, messageId: 'testSupport', data: { name } });
      }
    });
  },
};

// The module graph for `no-cycle`: each file's relative imports (type imports too: a circle of
// types still ties its modules into one unit to read, move and split), read with TypeScript's
// import scanner and kept while the file's time stamp holds, so one lint run scans each file once.
const codeFile = /\.(ts|tsx|mts|js|jsx|mjs)$/;
const tryExtensions = [
  '',
  '.ts',
  '.tsx',
  '.js',
  '.mjs',
  '.jsx',
  '/index.ts',
  '/index.tsx',
  '/index.js',
];
const scanned = new Map();

function resolveImport(fromDir, name) {
  const base = path.resolve(fromDir, name.replace(/\?.*$/, ''));
  for (const ext of tryExtensions) {
    const file = base + ext;
    try {
      if (fs.statSync(file).isFile()) return file;
    } catch {
      // not this spelling
    }
  }
  return null;
}

function importsIn(file, text) {
  const dir = path.dirname(file);
  const out = new Set();
  for (const { fileName } of ts.preProcessFile(text, true, true).importedFiles) {
    if (!fileName.startsWith('.')) continue;
    const target = resolveImport(dir, fileName);
    if (target) out.add(target);
  }
  return [...out];
}

function importsOf(file) {
  if (!codeFile.test(file)) return [];
  let stamp;
  try {
    stamp = fs.statSync(file).mtimeMs;
  } catch {
    return [];
  }
  const known = scanned.get(file);
  if (known && known.stamp === stamp) return known.edges;
  const edges = importsIn(file, fs.readFileSync(file, 'utf8'));
  scanned.set(file, { stamp, edges });
  return edges;
}

const noCycle = {
  meta: {
    type: 'problem',
    docs: { description: 'no module reaches itself through its imports' },
    schema: [
      {
        type: 'object',
        properties: {
          // Circles not yet broken: each a list of files (relative to the lint root). A circle
          // made only of one list's files is let through; one that passes any other file is not.
          allowedCircles: { type: 'array', items: { type: 'array', items: { type: 'string' } } },
        },
        additionalProperties: false,
      },
    ],
    messages: {
      cycle: 'import circle: {{path}}: move what both sides need into a module below them',
    },
  },
  create(context) {
    const file = path.resolve(context.filename ?? context.getFilename());
    const root = context.cwd ?? context.getCwd();
    const allowed = (context.options[0]?.allowedCircles ?? []).map(
      (list) => new Set(list.map((f) => path.resolve(root, f))),
    );
    const group = allowed.find((g) => g.has(file));
    const text = context.sourceCode ?? context.getSourceCode();
    const own = importsIn(file, text.text);
    const next = (f) => (f === file ? own : importsOf(f));

    // Every module the file reaches, with who imports whom among them.
    const importers = new Map([[file, []]]);
    const queue = [file];
    while (queue.length > 0) {
      const f = queue.shift();
      for (const t of next(f)) {
        if (!importers.has(t)) {
          importers.set(t, []);
          queue.push(t);
        }
        importers.get(t).push(f);
      }
    }
    // Those that reach the file back: the file's circles run through them.
    const back = new Set([file]);
    const stack = [file];
    while (stack.length > 0) {
      for (const f of importers.get(stack.pop()) ?? []) {
        if (!back.has(f)) {
          back.add(f);
          stack.push(f);
        }
      }
    }
    if (back.size === 1 && !own.includes(file)) return {};

    // The shortest way from `start` back to the file, through modules that reach it.
    const wayBack = (start) => {
      const from = new Map([[start, null]]);
      const q = [start];
      while (q.length > 0) {
        const f = q.shift();
        if (f === file) break;
        for (const t of next(f)) {
          if (back.has(t) && !from.has(t)) {
            from.set(t, f);
            q.push(t);
          }
        }
      }
      const way = [];
      for (let f = file; f !== null && f !== undefined; f = from.get(f)) way.unshift(f);
      return way;
    };
    // Whether a circle through `start` leaves the allowed group somewhere.
    const leavesGroup = (start) => {
      const seen = new Set([start]);
      const q = [start];
      while (q.length > 0) {
        const f = q.shift();
        if (!group.has(f)) return true;
        for (const t of f === file ? [] : next(f)) {
          if (back.has(t) && !seen.has(t)) {
            seen.add(t);
            q.push(t);
          }
        }
      }
      return false;
    };

    const dir = path.dirname(file);
    const reported = new Set();
    return eachSource(context, (node, name) => {
      if (!name.startsWith('.')) return;
      const target = resolveImport(dir, name);
      if (!target || !back.has(target) || reported.has(target)) return;
      if (group && !leavesGroup(target)) return;
      reported.add(target);
      const way = [file, ...wayBack(target)].map((f) => path.relative(root, f)).join(' → ');
      context.report({ node, messageId: 'cycle', data: { path: way } });
    });
  },
};

export default {
  meta: { name: 'kestrin-layers' },
  rules: {
    'no-react': noReact,
    'no-cross-page-import': noCrossPageImport,
    'no-test-support': noTestSupport,
    'no-cycle': noCycle,
  },
};
