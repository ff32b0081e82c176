// The headless host's wire form (raw bodies with their arguments in the query, JSON otherwise)
// over Node's own HTTP client. Node's `fetch` copies every typed-array body before sending it,
// and on a fast disk that copy, not the host, sets a large write's pace; this client hands the
// bytes to the socket as they are, so a benchmark sees what the host itself can take.
import { Agent, request } from 'node:http';
import {
  type BridgeTransport,
  decodeAnswer,
  isRawPayload,
  rawArgsQuery,
} from '../src/platform/bridge';

export function nodeHttpTransport(origin: string, token: string): BridgeTransport {
  // One kept-alive connection, as a page's calls in turn would use.
  const agent = new Agent({ keepAlive: true, maxSockets: 1 });
  return {
    kind: 'headless',
    invoke(command, payload, args) {
      const raw = isRawPayload(payload);
      const bytes = raw
        ? payload instanceof Uint8Array
          ? Buffer.from(payload.buffer, payload.byteOffset, payload.byteLength)
          : Buffer.from(payload)
        : Buffer.from(JSON.stringify(payload ?? {}));
      const url = `${origin}/ipc/${encodeURIComponent(command)}${raw ? rawArgsQuery(args) : ''}`;
      return new Promise((resolve, reject) => {
        const req = request(
          url,
          {
            method: 'POST',
            agent,
            headers: {
              'X-Kestrin-Token': token,
              'Content-Type': raw ? 'application/octet-stream' : 'application/json',
              'Content-Length': bytes.length,
            },
          },
          (res) => {
            const parts: Buffer[] = [];
            res.on('data', (part: Buffer) => parts.push(part));
            res.on('error', reject);
            res.on('end', () => {
              const headers = new Headers();
              const type = res.headers['content-type'];
              if (type) headers.set('content-type', type);
              decodeAnswer(
                new Response(Buffer.concat(parts), { status: res.statusCode, headers }),
              ).then(resolve, reject);
            });
          },
        );
        req.on('error', (e) => reject(`the native bridge could not be reached: ${String(e)}`));
        req.end(bytes);
      });
    },
    listen: () => Promise.reject(new Error('this client listens to no events')),
  };
}
