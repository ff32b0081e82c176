// Raw peaks from `meters` turned into meters a person can read: levels fall at 24 dB a second
// instead of jumping, the peak is held for 1.5 s, and a clip stays lit until it is reset.

export const METER_FLOOR_DB = -60;
export const FALL_DB_PER_SECOND = 24;
export const HOLD_MS = 1500;

export interface MeterReading {
  db: number;
  holdDb: number;
  clipped: boolean;
}

interface Channel {
  db: number;
  holdDb: number;
  holdAt: number;
  clipped: boolean;
}

/** The level of a raw peak: the floor for silence, a missing peak or anything not a number. */
export function peakToDb(peak: number | null): number {
  if (peak === null || !Number.isFinite(peak) || peak <= 0) return METER_FLOOR_DB;
  return Math.max(METER_FLOOR_DB, 20 * Math.log10(Math.min(peak, 1)));
}

export class MeterBallistics {
  private channels: Channel[] = [];
  private lastAt: number | null = null;

  reset(): void {
    this.channels = [];
    this.lastAt = null;
  }

  update(
    meters: readonly { peak: number | null; clipped: boolean }[],
    now: number,
  ): MeterReading[] {
    if (meters.length !== this.channels.length) this.reset();
    const elapsed = this.lastAt === null ? 0 : Math.max(0, (now - this.lastAt) / 1000);
    this.lastAt = now;
    const out: MeterReading[] = [];
    meters.forEach((m, i) => {
      const input = peakToDb(m.peak);
      const prev = this.channels[i];
      if (!prev) {
        const c = { db: input, holdDb: input, holdAt: now, clipped: m.clipped };
        this.channels[i] = c;
      } else {
        prev.db = Math.max(input, prev.db - FALL_DB_PER_SECOND * elapsed, METER_FLOOR_DB);
        if (input >= prev.holdDb) {
          prev.holdDb = input;
          prev.holdAt = now;
        } else if (now - prev.holdAt > HOLD_MS) {
          prev.holdDb = prev.db;
          prev.holdAt = now;
        }
        prev.clipped ||= m.clipped;
      }
      const c = this.channels[i];
      out.push({ db: c.db, holdDb: c.holdDb, clipped: c.clipped });
    });
    return out;
  }
}
