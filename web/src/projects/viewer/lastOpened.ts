// The last project opened from each source, kept for the page's lifetime so coming back to the
// viewer shows it again without reading it anew.
import type { ViewerProject, ViewerSourceKind } from './open';

const last = new Map<ViewerSourceKind, ViewerProject>();

export function rememberOpened(project: ViewerProject): void {
  last.set(project.source, project);
}

export function lastOpened(source: ViewerSourceKind): ViewerProject | undefined {
  return last.get(source);
}

export function forgetOpened(): void {
  last.clear();
}
