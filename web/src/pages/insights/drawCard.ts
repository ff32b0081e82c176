// The two browser-side steps of a share card: the QR code to the product page (within its time
// limit) and the card's node drawn to PNG bytes. Both run without WebAssembly, which the desktop
// window's security policy blocks.
import { toPng } from 'html-to-image';
import QRCode from 'qrcode';
import { dataUrlBytes, qrWithin } from './shareCard';

export function makeShareQr(): Promise<string | null> {
  return qrWithin((url) => QRCode.toDataURL(url, { margin: 1, width: 128 }));
}

export async function drawCardPng(node: HTMLElement): Promise<Uint8Array> {
  return dataUrlBytes(await toPng(node, { pixelRatio: 2, cacheBust: false }));
}
