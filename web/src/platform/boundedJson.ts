// JSON from outside (archives, files the user picks) parsed with a size and nesting cap, so a
// crafted document cannot exhaust memory or the parser's stack before it is checked.

export class BoundedJsonError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'BoundedJsonError';
  }
}

/** The deepest nesting of arrays and objects, counted outside strings. */
function nestingDepth(text: string, stopAbove: number): number {
  let depth = 0;
  let deepest = 0;
  let inString = false;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (inString) {
      if (c === 0x5c) i++;
      else if (c === 0x22) inString = false;
      continue;
    }
    if (c === 0x22) inString = true;
    else if (c === 0x5b || c === 0x7b) {
      depth++;
      if (depth > deepest) deepest = depth;
      if (deepest > stopAbove) return deepest;
    } else if (c === 0x5d || c === 0x7d) depth--;
  }
  return deepest;
}

export function parseBoundedJson(
  text: string,
  limits: { maxChars: number; maxDepth: number },
): unknown {
  if (text.length > limits.maxChars)
    throw new BoundedJsonError(`it is longer than ${limits.maxChars} characters`);
  if (nestingDepth(text, limits.maxDepth) > limits.maxDepth)
    throw new BoundedJsonError(`it nests deeper than ${limits.maxDepth} levels`);
  try {
    return JSON.parse(text) as unknown;
  } catch (e) {
    throw new BoundedJsonError(e instanceof Error ? e.message : String(e));
  }
}
