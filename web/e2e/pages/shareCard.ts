// Test page of the desktop GUI check: a share card drawn to a PNG with its QR code in the
// program's own window, under its security policy.
import { drawCardPng, makeShareQr } from '../../src/pages/insights/drawCard';

const shareCardTest = {
  async render() {
    const qr = await makeShareQr();
    const card = document.createElement('div');
    card.style.cssText =
      'width:320px;padding:16px;background:#14161c;color:#f4f4f6;font:14px sans-serif';
    card.textContent = 'Your Producer Personality is The Minimalist.';
    if (qr) {
      const img = document.createElement('img');
      img.src = qr;
      img.width = 64;
      img.height = 64;
      card.appendChild(img);
      await img.decode();
    }
    document.body.appendChild(card);
    try {
      const png = await drawCardPng(card);
      return { qr: qr !== null, magic: Array.from(png.slice(0, 8)), length: png.length };
    } finally {
      card.remove();
    }
  },
};

(window as unknown as { shareCardTest: typeof shareCardTest }).shareCardTest = shareCardTest;
