// A real MP3 as an encoder writes it (its Info frame's tag records the encoder delay of 576
// samples and padding of 774): 4,410 samples at 44.1 kHz mono, silent but for a 2 ms burst of
// 3 kHz from sample 2,000. Made by ffmpeg's libmp3lame at 64 kbit/s from that signal.
export const LAME_MP3_BURST_AT = 2000;
export const LAME_MP3_FRAMES = 4410;

const HEX =
  '49443304000000000023545353450000000f0000034c61766635392e32372e3130300000000000000000000000fffb50' +
  'c00000000000000000000000000000000000496e666f0000000f00000005000004e40055555555555555555555555555' +
  '5555555555557f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7faaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaad5d5' +
  'd5d5d5d5d5d5d5d5d5d5d5d5d5d5d5d5d5d5ffffffffffffffffffffffffffffffffffffffff000000004c6176633539' +
  '2e333700000000000000000000000024030600000000000004e4cefbdd75000000000000000000000000000000000000' +
  '00000000000000000000000000fffb50c40003c00001a40000002000003480000004f77e2250027031702080f189c9b8' +
  'dcbf2945132b4886f169a01d3ae1a44c4d44f735210b02a536b40535a46251b0cad05c04d46ee98ebae24a60a0908761' +
  'f8bb1b97e5288c5ea4b1b0fc044813bba4d6b986c361280c0000000fd729bf9d68bb8ddae374a06aed977143c50010c0' +
  '58027f260ef0a6f024178c140920c768d87f5d304a0223114034307900b308c06036c150534a575730b777e36a020094' +
  'd5b334606c04060100041c000d6df634561ec313916b3025022306801efffb52c45d83c00001a4000000212f909b8287' +
  '80011602ad65fff62c67fcf5da892b420bc9d4fd478e3eaa9331a856fe1fda686a1e97674b0cae560aa1a5915980140d' +
  'f90e36030336313f3b0e98ca94f0ccec94d82d5a01a319ea1aa8266854231c24ba4f52caa6aaca2cb325644a99c6aefe' +
  'c3b721ab34d2eb51490c964c414d45332e313030aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa' +
  'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaafffb' +
  '52c4958010789171b8ff24115010de43879001aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa' +
  'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa4c414d45332e313030aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa' +
  'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa' +
  'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa' +
  'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaafffb52c48783c00001a40000002000003480000004aaaaaaaaaaaaaaaaaaaaaaaa' +
  'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa' +
  'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa' +
  'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa' +
  'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaafffb52c4a183c00001a4000000200000' +
  '3480000004aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa' +
  'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa' +
  'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa' +
  'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa' +
  'aa';

export const lameMp3 = (): Uint8Array =>
  Uint8Array.from(HEX.match(/../g) ?? [], (pair) => parseInt(pair, 16));
