// @vitest-environment node
import { libraryContract } from '../contract';
import { createMemoryLibrary } from './memoryLibrary';

libraryContract('in memory', () => createMemoryLibrary());
