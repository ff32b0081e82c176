// Scroll offsets remembered per path and query.
export const REAPPLY_FOR_MS = 1500;

export class ScrollMemory {
  private readonly offsets = new Map<string, number>();

  remember(key: string, top: number): void {
    this.offsets.set(key, top);
  }

  recall(key: string): number {
    return this.offsets.get(key) ?? 0;
  }
}

export const scrollMemory = new ScrollMemory();
