// React reads `process.env.NODE_ENV`, which a library bundle leaves in place: give it one before
// React's modules run (this module is imported first). The bundle's JSX is compiled in its
// development form, so React's development build is the one that matches it.
const g = globalThis as unknown as { process?: { env: Record<string, string> } };
g.process ??= { env: { NODE_ENV: 'development' } };
export {};
