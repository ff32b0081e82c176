// Staging uploads: a whole body at once, or in base64 pieces where raw bodies do not pass.
import { sha256Hex } from '../../../src/library/../../src/platform/hash';
import { CHUNK_TEXT_LIMIT, PIECE_SIZE, UPLOAD_LIMIT } from '../../../src/library/constants';
import { utf8Length } from '../../../src/library/names';
import { asBytes, base64ToBytes, bytesToBase64 } from '../../../src/library/transfers';
import { str, u64 } from './args';
import { fail } from './text';

import type { Core, Handler } from './core';

export function uploadCommands(core: Core): Record<string, Handler> {
  const { now, uuid, uploads, parts, uploadId, finishUpload } = core;
  return {
    async stage_bytes(_a, payload) {
      let bytes: Uint8Array;
      const raw = Array.isArray(payload) ? undefined : asBytes(payload);
      if (raw) bytes = raw.slice();
      else if (Array.isArray(payload)) {
        if (payload.length > PIECE_SIZE)
          throw fail('too-large', `a JSON byte array over ${PIECE_SIZE} bytes; stage it in pieces`);
        if (!payload.every((n) => Number.isInteger(n) && n >= 0 && n <= 255))
          throw fail('invalid', 'stage_bytes takes a binary body');
        bytes = Uint8Array.from(payload as number[]);
      } else throw fail('invalid', 'stage_bytes takes a binary body');
      return finishUpload(bytes);
    },

    stage_begin() {
      const id = uuid();
      parts.set(id, { chunks: [], size: 0, touched: now() });
      return id;
    },

    stage_append(a) {
      const id = a.required('id', str);
      const offset = a.required('offset', u64);
      const chunk = a.required('chunk', str);
      if (utf8Length(chunk) > CHUNK_TEXT_LIMIT)
        throw fail('too-large', `a piece over ${PIECE_SIZE} bytes`);
      if (!/^(?:[A-Za-z0-9+/]{4})*(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?$/.test(chunk))
        throw fail('invalid', "a staged piece isn't base64");
      let piece: Uint8Array;
      try {
        piece = base64ToBytes(chunk);
      } catch {
        throw fail('invalid', "a staged piece isn't base64");
      }
      // Canonical base64 only: the unused low bits of the last character must be zero.
      if (bytesToBase64(piece) !== chunk) throw fail('invalid', "a staged piece isn't base64");
      if (piece.length > PIECE_SIZE)
        throw fail(
          'too-large',
          `a piece of ${piece.length} bytes is over the ${PIECE_SIZE} byte limit`,
        );
      uploadId(id);
      const part = parts.get(id);
      if (!part) throw fail('not-found', `staged upload ${id}`);
      if (part.size !== offset)
        throw fail('invalid', `staged upload ${id} has ${part.size} bytes, not ${offset}`);
      if (offset + piece.length > UPLOAD_LIMIT) {
        parts.delete(id);
        throw fail('too-large', `an upload over ${UPLOAD_LIMIT} bytes`);
      }
      part.chunks.push(piece);
      part.size += piece.length;
      part.touched = now();
      return part.size;
    },

    async stage_finish(a) {
      const id = uploadId(a.required('id', str));
      const part = parts.get(id);
      if (!part) throw fail('not-found', `staged upload ${id}`);
      parts.delete(id);
      const bytes = new Uint8Array(part.size);
      let at = 0;
      for (const c of part.chunks) {
        bytes.set(c, at);
        at += c.length;
      }
      uploads.set(id, { bytes, touched: now() });
      return { id, hash: `sha256:${await sha256Hex(bytes)}`, bytes: bytes.length };
    },

    stage_abort(a) {
      const id = uploadId(a.required('id', str));
      parts.delete(id);
      return null;
    },
  };
}
