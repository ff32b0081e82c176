// Which audio format a file is, from its bytes, its MIME type or its name, and the rate a WAV or
// FLAC file declares (so the webview's decoder can run at the file's own rate).
import { chunks, fourCC, u32be, u32le } from './riff';

export type AudioFormatId =
  'wav' | 'aiff' | 'mp3' | 'aac' | 'm4a' | 'flac' | 'ogg' | 'opus' | 'caf' | 'mp4' | 'mov' | 'webm';

export interface AudioFormatInfo {
  id: AudioFormatId;
  extensions: readonly string[];
  mimeTypes: readonly string[];
}

export const AUDIO_FORMATS: readonly AudioFormatInfo[] = Object.freeze([
  {
    id: 'wav',
    extensions: ['wav', 'wave'],
    mimeTypes: ['audio/wav', 'audio/x-wav', 'audio/wave', 'audio/vnd.wave', 'audio/x-pn-wav'],
  },
  {
    id: 'aiff',
    extensions: ['aif', 'aiff', 'aifc'],
    mimeTypes: ['audio/aiff', 'audio/x-aiff', 'audio/aifc', 'audio/x-aifc'],
  },
  {
    id: 'mp3',
    extensions: ['mp3'],
    mimeTypes: ['audio/mpeg', 'audio/mp3', 'audio/x-mp3', 'audio/mpeg3', 'audio/x-mpeg'],
  },
  {
    id: 'aac',
    extensions: ['aac', 'adts'],
    mimeTypes: ['audio/aac', 'audio/aacp', 'audio/x-aac', 'audio/x-hx-aac-adts'],
  },
  {
    id: 'm4a',
    extensions: ['m4a', 'm4b', 'alac'],
    mimeTypes: ['audio/mp4', 'audio/x-m4a', 'audio/m4a', 'audio/mp4a-latm', 'audio/x-mp4'],
  },
  { id: 'flac', extensions: ['flac'], mimeTypes: ['audio/flac', 'audio/x-flac'] },
  {
    id: 'ogg',
    extensions: ['ogg', 'oga'],
    mimeTypes: [
      'audio/ogg',
      'audio/vorbis',
      'audio/x-ogg',
      'application/ogg',
      'audio/x-vorbis+ogg',
    ],
  },
  { id: 'opus', extensions: ['opus'], mimeTypes: ['audio/opus', 'audio/x-opus+ogg'] },
  { id: 'caf', extensions: ['caf'], mimeTypes: ['audio/x-caf', 'audio/caf'] },
  {
    id: 'mp4',
    extensions: ['mp4', 'm4v'],
    mimeTypes: ['video/mp4', 'video/x-m4v', 'application/mp4'],
  },
  { id: 'mov', extensions: ['mov', 'qt'], mimeTypes: ['video/quicktime'] },
  { id: 'webm', extensions: ['webm', 'weba'], mimeTypes: ['audio/webm', 'video/webm'] },
] as const);

function firstWins(pick: (f: AudioFormatInfo) => readonly string[]): Map<string, AudioFormatId> {
  const map = new Map<string, AudioFormatId>();
  for (const f of AUDIO_FORMATS) for (const key of pick(f)) if (!map.has(key)) map.set(key, f.id);
  return map;
}

const BY_EXTENSION = firstWins((f) => f.extensions);
const BY_MIME = firstWins((f) => f.mimeTypes);

export interface FormatDetection {
  format: AudioFormatId;
  from: 'bytes' | 'mime' | 'name';
}

export function formatFromMime(mime: string | undefined | null): AudioFormatId | undefined {
  if (!mime) return undefined;
  const [type, ...params] = mime
    .toLowerCase()
    .split(';')
    .map((p) => p.trim());
  if (
    (type === 'audio/ogg' || type === 'application/ogg') &&
    params.some((p) => p.startsWith('codecs=') && p.includes('opus'))
  )
    return 'opus';
  return BY_MIME.get(type);
}

export function formatFromFileName(name: string | undefined | null): AudioFormatId | undefined {
  if (!name) return undefined;
  const base = name.split(/[/\\]/).pop() ?? '';
  const dot = base.lastIndexOf('.');
  // ".wav" alone is a hidden file's name, not an extension.
  if (dot <= 0) return undefined;
  return BY_EXTENSION.get(base.slice(dot + 1).toLowerCase());
}

export function detectAudioFormat(
  evidence: {
    bytes?: ArrayBuffer | Uint8Array;
    mime?: string | null;
    name?: string | null;
  } = {},
): FormatDetection | undefined {
  if (evidence.bytes && evidence.bytes.byteLength > 0) {
    const format = sniffAudioFormat(evidence.bytes);
    if (format) return { format, from: 'bytes' };
  }
  const byMime = formatFromMime(evidence.mime);
  if (byMime) return { format: byMime, from: 'mime' };
  const byName = formatFromFileName(evidence.name);
  if (byName) return { format: byName, from: 'name' };
  return undefined;
}

const AUDIO_BRANDS = new Set(['M4A ', 'M4B ', 'M4P ', 'F4A ', 'F4B ']);
const VIDEO_BRANDS = new Set([
  'isom',
  ...[2, 3, 4, 5, 6, 7, 8, 9].map((n) => `iso${n}`),
  'mp41',
  'mp42',
  'mp71',
  'avc1',
  'dash',
  'M4V ',
  'M4VH',
  'M4VP',
  'mmp4',
  'f4v ',
  '3gp4',
  '3gp5',
  '3gp6',
  '3g2a',
  'MSNV',
  'NDAS',
]);
const IMAGE_BRANDS = new Set([
  'heic',
  'heix',
  'hevc',
  'hevx',
  'heim',
  'heis',
  'hevm',
  'hevs',
  'mif1',
  'msf1',
  'avif',
  'avis',
  'jp2 ',
  'jpx ',
  'crx ',
]);
const QUICKTIME_BOXES = new Set(['moov', 'mdat', 'wide', 'free', 'skip', 'pnot']);

function isoBrand(b: Uint8Array): AudioFormatId | undefined {
  const boxSize = u32be(b, 0);
  const major = fourCC(b, 8);
  const end = Math.min(boxSize >= 16 ? boxSize : 16, b.length);
  const compatible: string[] = [];
  for (let at = 16; at + 4 <= end; at += 4) compatible.push(fourCC(b, at));
  const someOf = (set: Set<string>) => compatible.some((c) => set.has(c));
  if (AUDIO_BRANDS.has(major)) return 'm4a';
  if (major === 'qt  ') return 'mov';
  if (IMAGE_BRANDS.has(major)) return undefined;
  if (!major.startsWith('M4V') && major !== 'avc1' && someOf(AUDIO_BRANDS)) return 'm4a';
  if (VIDEO_BRANDS.has(major) || someOf(VIDEO_BRANDS))
    return someOf(IMAGE_BRANDS) && !VIDEO_BRANDS.has(major) ? undefined : 'mp4';
  return undefined;
}

/** The length of a leading ID3v2 tag, 0 when there is none. */
export function id3Length(b: Uint8Array): number {
  if (b.length < 10 || b[0] !== 0x49 || b[1] !== 0x44 || b[2] !== 0x33) return 0;
  const size = ((b[6] & 0x7f) << 21) | ((b[7] & 0x7f) << 14) | ((b[8] & 0x7f) << 7) | (b[9] & 0x7f);
  return 10 + size + (b[5] & 0x10 ? 10 : 0);
}

export function isMpegAudioFrame(b: Uint8Array, at: number): boolean {
  if (at + 4 > b.length || b[at] !== 0xff || (b[at + 1] & 0xe0) !== 0xe0) return false;
  const version = (b[at + 1] >> 3) & 3;
  const layer = (b[at + 1] >> 1) & 3;
  const bitrate = b[at + 2] >> 4;
  const rate = (b[at + 2] >> 2) & 3;
  return version !== 1 && layer === 1 && bitrate !== 0 && bitrate !== 15 && rate !== 3;
}

function isAdtsHeader(b: Uint8Array, at: number): boolean {
  return (
    at + 7 <= b.length &&
    b[at] === 0xff &&
    (b[at + 1] & 0xf6) === 0xf0 &&
    ((b[at + 2] >> 2) & 15) < 13
  );
}

/** The format the bytes show, or nothing. */
export function sniffAudioFormat(data: ArrayBuffer | Uint8Array): AudioFormatId | undefined {
  const b = data instanceof Uint8Array ? data : new Uint8Array(data);
  if (b.length < 4) return undefined;
  const head = fourCC(b, 0);
  if ((head === 'RIFF' || head === 'RF64' || head === 'BW64') && fourCC(b, 8) === 'WAVE')
    return 'wav';
  if (head === 'FORM') {
    const type = fourCC(b, 8);
    return type === 'AIFF' || type === 'AIFC' ? 'aiff' : undefined;
  }
  if (head === 'fLaC') return 'flac';
  if (head === 'caff') return 'caf';
  if (head === 'OggS') {
    let opus = b.length >= 36;
    for (let i = 0; opus && i < 8; i++) opus = b[28 + i] === 'OpusHead'.charCodeAt(i);
    return opus ? 'opus' : 'ogg';
  }
  if (b[0] === 0x1a && b[1] === 0x45 && b[2] === 0xdf && b[3] === 0xa3) {
    const text = String.fromCharCode(...b.subarray(0, 64));
    return text.includes('webm') ? 'webm' : undefined;
  }
  const box = fourCC(b, 4);
  if (box === 'ftyp') return isoBrand(b);
  if (QUICKTIME_BOXES.has(box)) return 'mov';
  const skip = id3Length(b);
  if (fourCC(b, skip) === 'fLaC') return 'flac';
  if (isMpegAudioFrame(b, skip)) return 'mp3';
  if (isAdtsHeader(b, skip)) return 'aac';
  return skip > 0 ? 'mp3' : undefined;
}

const MPEG_RATES = [44100, 48000, 32000];
const ADTS_RATES = [
  96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350,
];

/** The rate of an MPEG audio frame header at `at` (MPEG-1, 2 and 2.5). */
export function mpegFrameRate(b: Uint8Array, at: number): number {
  const version = (b[at + 1] >> 3) & 3; // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
  const rate = MPEG_RATES[(b[at + 2] >> 2) & 3];
  return version === 3 ? rate : version === 2 ? rate / 2 : rate / 4;
}

/**
 * The rate a file's own header declares, or nothing: a WAV `fmt ` chunk, a FLAC stream-info
 * block, the first MPEG audio or ADTS frame, an Ogg Vorbis identification header; Opus always
 * decodes at 48,000 Hz. The webview decodes at this rate, so it resamples nothing itself.
 */
export function probeNativeSampleRate(data: ArrayBuffer | Uint8Array): number | undefined {
  const b = data instanceof Uint8Array ? data : new Uint8Array(data);
  const format = sniffAudioFormat(b);
  if (format === 'wav') {
    for (const c of chunks(b)) {
      if (c.id !== 'fmt ') continue;
      if (c.body + 8 > b.length) return undefined;
      const rate = u32le(b, c.body + 4);
      return rate > 0 ? rate : undefined;
    }
    return undefined;
  }
  if (format === 'flac') {
    const at = id3Length(b) + 4;
    if (at + 4 + 18 > b.length || (b[at] & 0x7f) !== 0) return undefined;
    const body = at + 4;
    const rate = (b[body + 10] << 12) | (b[body + 11] << 4) | (b[body + 12] >> 4);
    return rate > 0 ? rate : undefined;
  }
  if (format === 'mp3') {
    const at = firstMpegFrame(b);
    return at === undefined ? undefined : mpegFrameRate(b, at);
  }
  if (format === 'aac') {
    const at = id3Length(b);
    return isAdtsHeader(b, at) ? ADTS_RATES[(b[at + 2] >> 2) & 15] : undefined;
  }
  if (format === 'opus') return 48000;
  if (format === 'ogg' && b.length >= 44 && fourCC(b, 29) === 'vorb' && b[28] === 1) {
    const rate = u32le(b, 40);
    return rate > 0 ? rate : undefined;
  }
  return undefined;
}

/** Where the first MPEG audio frame starts: after an ID3 tag, within the next 4 KiB. */
export function firstMpegFrame(b: Uint8Array): number | undefined {
  const from = id3Length(b);
  for (let at = from; at < Math.min(b.length, from + 4096); at++)
    if (isMpegAudioFrame(b, at)) return at;
  return undefined;
}
