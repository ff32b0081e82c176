// Before any end-to-end file runs: every page script bundled (or its kept bundle checked against
// its sources) once, so a file's own set-up only reads it.
import type { TestProject } from 'vitest/node';
import { checkPageBundles } from './pageBundles';

export default async function setup(project: TestProject): Promise<void> {
  project.provide('pageBundles', await checkPageBundles());
}
