// Five factory multisamples whose zones are known, matched by their audio (CRC-32 and size):
// the samplers never send a multisample's zones back over USB.
import type { ZoneKey } from './refusalStats';

export type FactoryZone = Record<ZoneKey, number>;

export interface FactoryMultisample {
  slot: number;
  name: string;
  crc: number;
  size: number;
  mode: 'multi';
  rootnote: number;
  regions: readonly FactoryZone[];
}

/** start, end, low key, high key, root note, loop start, loop end */
type Row = readonly [number, number, number, number, number, number, number];

const zone = ([s, e, lo, hi, root, ls, le]: Row): FactoryZone => ({
  'sample.start': s,
  'sample.end': e,
  'sample.lokey': lo,
  'sample.hikey': hi,
  'sound.rootnote': root,
  'sound.loopstart': ls,
  'sound.loopend': le,
});

export const FACTORY_MULTISAMPLES: readonly FactoryMultisample[] = [
  {
    slot: 500,
    name: 'clavinet',
    crc: 2_971_324_070,
    size: 858_520,
    mode: 'multi',
    rootnote: 36,
    regions: (
      [
        [0, 67_607, 0, 27, 24, -1, -1],
        [67_607, 126_190, 27, 33, 31, -1, -1],
        [126_190, 183_973, 33, 37, 36, -1, -1],
        [183_973, 242_144, 37, 40, 39, -1, -1],
        [242_144, 293_341, 40, 45, 43, -1, -1],
        [293_341, 339_920, 45, 51, 48, -1, -1],
        [339_920, 389_268, 51, 57, 55, -1, -1],
        [389_268, 429_260, 57, 127, 60, -1, -1],
      ] as Row[]
    ).map(zone),
  },
  {
    slot: 501,
    name: 'hammond',
    crc: 2_657_266_862,
    size: 886_366,
    mode: 'multi',
    rootnote: 60,
    regions: (
      [
        [0, 87_904, 0, 30, 28, 20_704, 79_945],
        [87_904, 161_052, 30, 39, 33, 110_831, 152_877],
        [161_052, 222_158, 39, 49, 47, 171_459, 220_183],
        [222_158, 280_496, 49, 56, 53, 238_484, 273_527],
        [280_496, 336_243, 56, 63, 60, 286_991, 334_596],
        [336_243, 390_330, 63, 69, 67, 356_870, 388_347],
        [390_330, 443_183, 69, 127, 72, 403_916, 438_930],
      ] as Row[]
    ).map(zone),
  },
  {
    slot: 502,
    name: 'melodica',
    crc: 507_190_175,
    size: 748_020,
    mode: 'multi',
    rootnote: 60,
    regions: (
      [
        [0, 51_670, 0, 46, 45, 29_233, 38_476],
        [51_670, 109_768, 46, 49, 48, 84_136, 98_561],
        [109_768, 154_716, 49, 53, 52, 147_135, 150_372],
        [154_716, 212_625, 53, 56, 55, 199_200, 202_893],
        [212_625, 265_266, 56, 60, 59, 243_890, 251_222],
        [265_266, 320_812, 60, 63, 62, 295_805, 307_677],
        [320_812, 374_010, 63, 127, 65, 346_776, 362_072],
      ] as Row[]
    ).map(zone),
  },
  {
    slot: 503,
    name: 'muted guitar',
    crc: 3_690_565_898,
    size: 226_516,
    mode: 'multi',
    rootnote: 36,
    regions: (
      [
        [0, 10_400, 0, 37, 36, -1, -1],
        [10_400, 22_040, 37, 40, 39, -1, -1],
        [22_040, 33_566, 40, 44, 43, -1, -1],
        [33_566, 43_345, 44, 46, 46, -1, -1],
        [43_345, 50_257, 46, 49, 48, -1, -1],
        [50_257, 56_629, 49, 127, 51, -1, -1],
      ] as Row[]
    ).map(zone),
  },
  {
    slot: 504,
    name: 'opti organ',
    crc: 2_637_518_884,
    size: 833_200,
    mode: 'multi',
    rootnote: 60,
    regions: (
      [
        [0, 63_557, 0, 31, 29, 14_439, 58_742],
        [63_557, 120_218, 31, 37, 35, 68_154, 115_102],
        [120_218, 187_067, 37, 42, 40, 143_446, 175_074],
        [187_067, 252_587, 42, 47, 45, 205_689, 249_139],
        [252_587, 307_280, 47, 54, 51, 257_122, 302_703],
        [307_280, 365_122, 54, 60, 58, 311_759, 355_429],
        [365_122, 416_600, 60, 127, 63, 369_301, 409_834],
      ] as Row[]
    ).map(zone),
  },
];
