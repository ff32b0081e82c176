// A Standard MIDI File writer for one pad's notes: format 1, a tempo track and a note track.
// Written by hand because the bytes are fixed: 128 ticks per quarter note, notes on channel 1.

export const SMF_TICKS_PER_QUARTER = 128;

export interface SmfNote {
  /** In the file's ticks. */
  tick: number;
  length: number;
  pitch: number;
  velocity: number;
}

export interface SmfSong {
  /** Beats per minute. */
  tempo: number;
  tempoTrackName: string;
  noteTrackName: string;
  notes: readonly SmfNote[];
}

class Bytes {
  readonly out: number[] = [];
  u8(v: number) {
    this.out.push(v & 0xff);
  }
  u16(v: number) {
    this.u8(v >> 8);
    this.u8(v);
  }
  u32(v: number) {
    this.u16(v >>> 16);
    this.u16(v & 0xffff);
  }
  ascii(text: string) {
    for (const ch of text) this.u8(ch.charCodeAt(0) < 0x80 ? ch.charCodeAt(0) : 0x3f);
  }
  vlq(v: number) {
    const n = Math.max(0, Math.floor(v));
    const groups = [n & 0x7f];
    for (let rest = Math.floor(n / 128); rest > 0; rest = Math.floor(rest / 128))
      groups.unshift((rest & 0x7f) | 0x80);
    for (const g of groups) this.u8(g);
  }
  bytes(data: readonly number[]) {
    for (const b of data) this.u8(b);
  }
}

function track(events: (body: Bytes) => void): number[] {
  const body = new Bytes();
  events(body);
  body.bytes([0x00, 0xff, 0x2f, 0x00]);
  const chunk = new Bytes();
  chunk.ascii('MTrk');
  chunk.u32(body.out.length);
  chunk.bytes(body.out);
  return chunk.out;
}

function trackName(body: Bytes, name: string) {
  const text = new Bytes();
  text.ascii(name);
  body.bytes([0x00, 0xff, 0x03]);
  body.vlq(text.out.length);
  body.bytes(text.out);
}

const clamp = (v: number, lo: number, hi: number) =>
  Math.max(lo, Math.min(hi, Math.round(Number.isFinite(v) ? v : lo)));

/** The file's bytes. Note-offs sort before note-ons at the same tick, so repeats re-strike. */
export function writeSmf(song: SmfSong): Uint8Array {
  const usPerQuarter = clamp(60_000_000 / song.tempo, 1, 0xffffff);
  const tempoTrack = track((b) => {
    trackName(b, song.tempoTrackName);
    b.bytes([
      0x00,
      0xff,
      0x51,
      0x03,
      usPerQuarter >> 16,
      (usPerQuarter >> 8) & 0xff,
      usPerQuarter & 0xff,
    ]);
  });
  const timed: { at: number; off: boolean; data: number[] }[] = [];
  for (const note of song.notes) {
    const at = Math.max(0, Math.round(note.tick));
    const pitch = clamp(note.pitch, 0, 127);
    timed.push({ at, off: false, data: [0x90, pitch, clamp(note.velocity, 1, 127)] });
    timed.push({
      at: at + Math.max(1, Math.round(note.length)),
      off: true,
      data: [0x80, pitch, 0],
    });
  }
  timed.sort((a, b) => a.at - b.at || Number(b.off) - Number(a.off));
  const noteTrack = track((b) => {
    trackName(b, song.noteTrackName);
    let now = 0;
    for (const e of timed) {
      b.vlq(e.at - now);
      b.bytes(e.data);
      now = e.at;
    }
  });
  const file = new Bytes();
  file.ascii('MThd');
  file.u32(6);
  file.u16(1);
  file.u16(2);
  file.u16(SMF_TICKS_PER_QUARTER);
  file.bytes(tempoTrack);
  file.bytes(noteTrack);
  return Uint8Array.from(file.out);
}

/** Project ticks (96 per beat) in the file's ticks (128 per quarter note). */
export function toSmfTicks(projectTicks: number): number {
  return Math.round((projectTicks * SMF_TICKS_PER_QUARTER) / 96);
}
