// The interface's layer rules that eslint's own import rule cannot say: domain modules hold no
// React (models stay testable and reusable without a renderer), and a page never imports another
// page (shared pieces move down to platform/ui or a domain module, so pages can be split, lazy
// loaded and removed one at a time).
import path from 'node:path';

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

export default {
  meta: { name: 'kestrin-layers' },
  rules: { 'no-react': noReact, 'no-cross-page-import': noCrossPageImport },
};
