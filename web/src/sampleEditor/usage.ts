// What the editor reports to usage analytics: the empty single-sample panel once per mode in a
// session, and previews at most once every 10 seconds, so holding notes does not flood the log.
import { track } from '../platform/analytics';

export const PREVIEW_REPORT_EVERY_MS = 10_000;

export class EditorUsage {
  private readonly emptyShown = new Set<string>();
  private lastPreview = -Infinity;

  constructor(
    private readonly send: (name: string, properties?: Record<string, unknown>) => void,
    private readonly now: () => number = Date.now,
  ) {}

  emptyPanelShown(mode: string): void {
    if (this.emptyShown.has(mode)) return;
    this.emptyShown.add(mode);
    this.send('sample_editor_empty_shown', { mode });
  }

  previewed(source: string, mode: string): void {
    const t = this.now();
    if (t - this.lastPreview < PREVIEW_REPORT_EVERY_MS) return;
    this.lastPreview = t;
    this.send('sample_previewed', { source, mode });
  }
}

let shared: EditorUsage | null = null;
/** The session's one record of what was reported. */
export const editorUsage = () => (shared ??= new EditorUsage(track));
