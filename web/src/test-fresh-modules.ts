// Files that share a worker (see buildtools/testIsolation.ts) still get our modules afresh: no
// store, cache or counter a module keeps carries over from the file that ran before.
import { vi } from 'vitest';

vi.resetModules();
