// @vitest-environment node
import { describe, expect, it } from 'vitest';
import {
  adtsHeader,
  asciiBytes,
  commChunk,
  concat,
  flacHeader,
  form,
  ftyp,
  id3Tag,
  oggPage,
  riff,
  silentMp3,
  sineWav,
  ssndChunk,
  webmHeader,
  fmtChunk,
  chunk,
  le,
} from '../../test-support/audio/fixtures';
import {
  detectAudioFormat,
  formatFromFileName,
  formatFromMime,
  probeNativeSampleRate,
  sniffAudioFormat,
} from './formats';

const mov = (box: string) => concat(le(0, 4), asciiBytes(box), new Uint8Array(8));

describe('sniffing a format from its bytes', () => {
  it.each([
    ['a RIFF WAV', sineWav(440, 44100, 4), 'wav'],
    ['an RF64 WAV', concat(asciiBytes('RF64'), le(0, 4), asciiBytes('WAVE')), 'wav'],
    ['a BW64 WAV', concat(asciiBytes('BW64'), le(0, 4), asciiBytes('WAVE')), 'wav'],
    ['a RIFF AVI', concat(asciiBytes('RIFF'), le(0, 4), asciiBytes('AVI ')), undefined],
    ['an AIFF', form('AIFF', commChunk(1, 0, 16, 44100), ssndChunk(new Uint8Array(2))), 'aiff'],
    ['an AIFF-C', form('AIFC'), 'aiff'],
    ['a FORM of another type', form('8SVX'), undefined],
    ['a FLAC', flacHeader(48000), 'flac'],
    ['a CAF', concat(asciiBytes('caff'), new Uint8Array(8)), 'caf'],
    ['an Ogg Vorbis', oggPage(false), 'ogg'],
    ['an Ogg Opus', oggPage(true), 'opus'],
    ['a WebM', webmHeader('webm'), 'webm'],
    ['a Matroska that is not WebM', webmHeader('matroska'), undefined],
    ['an M4A brand', ftyp('M4A ', 'isom'), 'm4a'],
    ['a QuickTime brand', ftyp('qt  '), 'mov'],
    ['an image brand', ftyp('heic', 'mif1'), undefined],
    ['a video major brand with an audio compatible brand', ftyp('isom', 'M4A '), 'm4a'],
    ['an M4V major brand with an audio compatible brand', ftyp('M4V ', 'M4A '), 'mp4'],
    ['a video brand', ftyp('mp42', 'isom'), 'mp4'],
    [
      'an unknown major brand with an image and a video brand',
      ftyp('abcd', 'mif1', 'isom'),
      undefined,
    ],
    ['an unknown brand', ftyp('abcd', 'efgh'), undefined],
    ['a bare QuickTime moov box', mov('moov'), 'mov'],
    ['a bare QuickTime mdat box', mov('mdat'), 'mov'],
    ['MPEG audio frames', silentMp3(2), 'mp3'],
    ['an ADTS stream', adtsHeader(), 'aac'],
    ['an ID3 tag before MPEG frames', concat(id3Tag(20), silentMp3(1)), 'mp3'],
    ['an ID3 tag with a footer before MPEG frames', concat(id3Tag(20, true), silentMp3(1)), 'mp3'],
    ['an ID3 tag before no frame at all', concat(id3Tag(20), new Uint8Array(16)), 'mp3'],
    ['an ID3 tag before FLAC', concat(id3Tag(5), flacHeader(44100)), 'flac'],
    ['a reserved MPEG version', Uint8Array.from([0xff, 0xeb, 0x90, 0xc0]), undefined],
    ['a free-format bitrate', Uint8Array.from([0xff, 0xfb, 0x00, 0xc0]), undefined],
    ['three bytes', Uint8Array.from([0xff, 0xfb, 0x90]), undefined],
    ['text', asciiBytes('hello, world'), undefined],
  ])('%s', (_name, bytes, expected) => {
    expect(sniffAudioFormat(bytes)).toBe(expected);
  });

  it('needs the MPEG frame right after the tag: the same frame bytes alone say nothing', () => {
    const notAFrame = new Uint8Array(16);
    expect(sniffAudioFormat(concat(id3Tag(4), notAFrame))).toBe('mp3');
    expect(sniffAudioFormat(notAFrame)).toBeUndefined();
  });
});

describe('formats from names and MIME types', () => {
  it.each([
    ['.wav', undefined],
    ['loop.WAV', 'wav'],
    ['folder.v2/kick', undefined],
    ['C:\\samples\\pad.aifc', 'aiff'],
    ['/a/b/voice.Opus', 'opus'],
    ['clip.m4v', 'mp4'],
    ['archive.tar.gz', undefined],
  ])('the name %s is %s', (name, expected) => {
    expect(formatFromFileName(name)).toBe(expected);
  });

  it.each([
    ['audio/ogg; codecs=opus', 'opus'],
    ['Application/Ogg; Codecs="opus"', 'opus'],
    ['audio/ogg', 'ogg'],
    ['audio/ogg; codecs=vorbis', 'ogg'],
    ['audio/x-wav', 'wav'],
    ['video/quicktime', 'mov'],
    ['text/plain', undefined],
  ])('the MIME type %s is %s', (mime, expected) => {
    expect(formatFromMime(mime)).toBe(expected);
  });

  it('takes the bytes first, then the MIME type, then the name', () => {
    const bytes = sineWav(440, 44100, 4);
    expect(detectAudioFormat({ bytes, mime: 'audio/mpeg', name: 'x.flac' })).toEqual({
      format: 'wav',
      from: 'bytes',
    });
    const eightSvx = form('8SVX');
    expect(detectAudioFormat({ bytes: eightSvx, mime: 'audio/aiff', name: 'x.flac' })).toEqual({
      format: 'aiff',
      from: 'mime',
    });
    expect(detectAudioFormat({ bytes: new Uint8Array(0), name: 'x.flac' })).toEqual({
      format: 'flac',
      from: 'name',
    });
    expect(detectAudioFormat({ bytes: eightSvx })).toBeUndefined();
  });
});

describe('the rate a file declares', () => {
  it.each([
    ['a 46,875 Hz WAV', sineWav(440, 46875, 2), 46875],
    [
      'a WAV whose fmt follows another chunk',
      riff(chunk('junk', new Uint8Array(3)), fmtChunk({ rate: 32000 })),
      32000,
    ],
    ['a WAV with a zero rate', riff(fmtChunk({ rate: 0 })), undefined],
    ['a WAV cut inside its fmt chunk', riff(fmtChunk({ rate: 32000 })).subarray(0, 24), undefined],
    ['a FLAC at 48,000 Hz', flacHeader(48000), 48000],
    ['a FLAC at 96,000 Hz behind an ID3 tag', concat(id3Tag(3), flacHeader(96000)), 96000],
    ['an MP3, from its first frame', silentMp3(1), 44100],
    ['an MP3 behind an ID3 tag', concat(id3Tag(3), silentMp3(1)), 44100],
    ['an ADTS stream', adtsHeader(), 44100],
    ['an Opus stream', oggPage(true), 48000],
    [
      'an Ogg Vorbis stream',
      concat(oggPage(false).subarray(0, 35), le(0, 4), [2], le(22050, 4)),
      22050,
    ],
  ])('%s', (_name, bytes, expected) => {
    expect(probeNativeSampleRate(bytes)).toBe(expected);
  });
});
