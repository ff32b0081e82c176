// A small XML writer with fixed formatting: the declaration, two spaces per level, empty
// elements self-closed, attributes in the order given, the five special characters as entities
// and numbers as integers or with at most six decimals.

export type XmlValue = string | number | boolean;

export interface XmlElement {
  name: string;
  attrs: [string, XmlValue][];
  children: XmlElement[];
}

export function el(
  name: string,
  attrs: Record<string, XmlValue> | [string, XmlValue][] = [],
  children: (XmlElement | null | undefined | false)[] = [],
): XmlElement {
  return {
    name,
    attrs: Array.isArray(attrs) ? attrs : Object.entries(attrs),
    children: children.filter((c): c is XmlElement => !!c),
  };
}

/** `<Name Value="v"/>`, the Live Set's usual leaf. */
export function value(name: string, v: XmlValue): XmlElement {
  return el(name, { Value: v });
}

export function formatNumber(n: number): string {
  if (!Number.isFinite(n)) return '0';
  if (Number.isInteger(n)) return String(n);
  const fixed = n.toFixed(6).replace(/0+$/, '').replace(/\.$/, '');
  return fixed === '-0' ? '0' : fixed;
}

export function escapeXml(text: string): string {
  return text
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&apos;');
}

/** Characters XML 1.0 cannot hold at all; outside text is cleaned of them before writing. */
// eslint-disable-next-line no-control-regex
const NOT_XML = /[\u0000-\u0008\u000b\u000c\u000e-\u001f\ufffe\uffff]/g;

function attrText(v: XmlValue): string {
  if (typeof v === 'number') return formatNumber(v);
  if (typeof v === 'boolean') return v ? 'true' : 'false';
  return escapeXml(v.replace(NOT_XML, ''));
}

export function writeXml(root: XmlElement): string {
  const lines = ['<?xml version="1.0" encoding="UTF-8"?>'];
  const walk = (node: XmlElement, depth: number) => {
    const pad = '  '.repeat(depth);
    const attrs = node.attrs.map(([k, v]) => ` ${k}="${attrText(v)}"`).join('');
    if (node.children.length === 0) {
      lines.push(`${pad}<${node.name}${attrs}/>`);
      return;
    }
    lines.push(`${pad}<${node.name}${attrs}>`);
    for (const child of node.children) walk(child, depth + 1);
    lines.push(`${pad}</${node.name}>`);
  };
  walk(root, 0);
  return `${lines.join('\n')}\n`;
}
