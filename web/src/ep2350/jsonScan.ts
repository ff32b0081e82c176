// Finds where a text stops being JSON, in our own words and offsets. Engines word their JSON
// errors differently (and some give no offset), so the line, column and caret shown for a broken
// config would otherwise change with the webview. Iterative, so deep nesting cannot overflow.

export interface JsonFault {
  /** 0-based offset of the fault; the text's length when the input ended early. */
  position: number;
  /** Ends with "at position {position}". */
  message: string;
}

const WS = new Set([' ', '\t', '\n', '\r']);

function fault(position: number, what: string): JsonFault {
  return { position, message: `${what} at position ${position}` };
}

function describe(text: string, at: number): string {
  if (at >= text.length) return 'Unexpected end of input';
  return `Unexpected character ${JSON.stringify(text[at])}`;
}

/** The first fault of the text as JSON, or null when `JSON.parse` would accept it. */
export function scanJson(text: string): JsonFault | null {
  let i = 0;
  const skip = () => {
    while (i < text.length && WS.has(text[i])) i++;
  };
  // What each open container expects next.
  const stack: ('{' | '[')[] = [];

  const string = (): JsonFault | null => {
    i++; // opening quote
    while (i < text.length) {
      const c = text.charCodeAt(i);
      if (c === 0x22) {
        i++;
        return null;
      }
      if (c < 0x20) return fault(i, 'Control character in a string');
      if (c === 0x5c) {
        const e = text[i + 1];
        if (e === 'u') {
          if (!/^[0-9a-fA-F]{4}$/.test(text.slice(i + 2, i + 6))) return fault(i, 'Bad \\u escape');
          i += 6;
        } else if (e !== undefined && '"\\/bfnrt'.includes(e)) {
          i += 2;
        } else {
          return fault(i, 'Bad escape');
        }
        continue;
      }
      i++;
    }
    return fault(text.length, 'Unterminated string');
  };

  const NUMBER = /-?(0|[1-9]\d*)(\.\d+)?([eE][+-]?\d+)?/y;
  const number = (): JsonFault | null => {
    NUMBER.lastIndex = i;
    const m = NUMBER.exec(text);
    if (!m) {
      // Past a lone minus sign the fault is the character after it.
      const at = text[i] === '-' ? i + 1 : i;
      return fault(at, describe(text, at));
    }
    i += m[0].length;
    return null;
  };

  // Reads one value; containers are opened here and closed by the loop below.
  const value = (): JsonFault | null => {
    skip();
    const c = text[i];
    if (c === '"') return string();
    if (c === '{' || c === '[') {
      stack.push(c);
      i++;
      skip();
      const close = c === '{' ? '}' : ']';
      if (text[i] === close) {
        stack.pop();
        i++;
        return null;
      }
      if (c === '{') return member();
      return value();
    }
    for (const word of ['true', 'false', 'null']) {
      if (text.startsWith(word, i)) {
        i += word.length;
        return null;
      }
    }
    if (c === '-' || (c !== undefined && c >= '0' && c <= '9')) return number();
    return fault(i, describe(text, i));
  };

  const member = (): JsonFault | null => {
    skip();
    if (text[i] !== '"') return fault(i, `${describe(text, i)}; expected a property name`);
    const f = string();
    if (f) return f;
    skip();
    if (text[i] !== ':')
      return fault(i, `${describe(text, i)}; expected ':' after a property name`);
    i++;
    return value();
  };

  let f = value();
  while (!f) {
    skip();
    const top = stack[stack.length - 1];
    if (!top) break;
    const close = top === '{' ? '}' : ']';
    if (text[i] === close) {
      stack.pop();
      i++;
      continue;
    }
    if (text[i] !== ',') {
      const after = top === '{' ? 'a property value' : 'an array element';
      return fault(i, `${describe(text, i)}; expected ',' or '${close}' after ${after}`);
    }
    i++;
    f = top === '{' ? member() : value();
  }
  if (f) return f;
  skip();
  if (i < text.length) return fault(i, `${describe(text, i)} after the JSON value`);
  return null;
}
