// Assets: importing, listing, reading, renaming, updating, deleting to the bin and exporting.
import { compareBytes } from '../../../src/library/binRules';
import { DEFAULT_PAGE_SIZE, MAX_PAGE_SIZE, PIECE_SIZE } from '../../../src/library/constants';
import { foldName, utf8Length } from '../../../src/library/names';
import { bytesToBase64 } from '../../../src/library/transfers';
import type { AssetManifest, RecycleEntry } from '../../../src/library/types';
import { any, bool, list, maybe, need, obj, oneOf, str, u64, withDefault } from './args';
import { fail, resolveNameClash, validateName } from './text';

import { COMPLETENESS, ON_NAME_CLASH, memberInput } from './forms';
import type { Core, Handler } from './core';

export function assetCommands(core: Core): Record<string, Handler> {
  const {
    now,
    uuid,
    assets,
    entries,
    objects,
    clone,
    orderedAsset,
    entryOut,
    kindOf,
    heldAssets,
    namesInUse,
    expiresAfter,
    newOp,
    move,
    scopeMembers,
    checkMemberInputs,
    publish,
    cleanStaging,
    checkPublished,
    issueTicket,
  } = core;
  return {
    async import(a) {
      const request = a.required('request', (v) => {
        const o = obj(v, 'struct ImportRequest');
        const prov = obj(need(o, 'provenance', any), 'struct ProvenanceInput');
        return {
          kind: need(o, 'kind', str),
          name: need(o, 'name', str),
          members: need(o, 'members', list(memberInput)),
          metadata: withDefault(o, 'metadata', any, null),
          tags: withDefault(o, 'tags', list(str), []),
          completeness: withDefault(o, 'completeness', oneOf(COMPLETENESS), 'complete'),
          provenance: {
            method: need(
              prov,
              'method',
              oneOf(['imported', 'pulled', 'created', 'restored'] as const),
            ),
            appId: need(prov, 'appId', str),
            appVersion: need(prov, 'appVersion', str),
            deviceInstanceId: maybe(prov, 'deviceInstanceId', str),
            sourceLocator: maybe(prov, 'sourceLocator', str),
          },
          onNameClash: withDefault(o, 'onNameClash', oneOf(ON_NAME_CLASH), 'kind-rule'),
        };
      });
      scopeMembers(request.members);
      const kind = kindOf(request.kind);
      const cleaned = validateName(request.name, kind.maxNameBytes);
      checkMemberInputs(request.members, false);
      const { name, numbered: wasNumbered } = resolveNameClash(
        kind,
        cleaned,
        request.onNameClash === 'refuse',
        namesInUse(kind),
      );
      const id = uuid();
      const op = newOp('import', { assetId: id });
      move(op, 'writing');
      const members = await publish(request.members);
      op.objects = members.map((m) => m.hash);
      move(op, 'verifying');
      checkPublished(members);
      const t = now();
      const locator = request.provenance.sourceLocator;
      const asset: AssetManifest = {
        schemaVersion: 1,
        id,
        kind: kind.id,
        name,
        members,
        metadata: request.metadata,
        tags: request.tags,
        completeness: request.completeness,
        provenance: {
          method: request.provenance.method,
          at: t,
          appId: request.provenance.appId,
          appVersion: request.provenance.appVersion,
          ...(request.provenance.deviceInstanceId !== undefined
            ? { deviceInstanceId: request.provenance.deviceInstanceId }
            : {}),
          // No file system here: an absolute locator is reduced to its last component.
          ...(locator !== undefined
            ? {
                sourceLocator: locator.startsWith('/') ? (locator.split('/').pop() ?? '') : locator,
              }
            : {}),
        },
        createdAt: t,
        updatedAt: t,
      };
      assets.set(id, asset);
      move(op, 'committed');
      cleanStaging(request.members);
      return {
        asset: clone(orderedAsset(asset)),
        ...(wasNumbered ? { renamedFrom: request.name } : {}),
      };
    },

    list_assets(a) {
      const q = a.required('query', (v) => {
        const o = obj(v, 'struct AssetQuery');
        return {
          kind: maybe(o, 'kind', str),
          search: maybe(o, 'search', str),
          tag: maybe(o, 'tag', str),
          deviceInstanceId: maybe(o, 'deviceInstanceId', str),
          sort: withDefault(o, 'sort', oneOf(['name', 'created', 'updated'] as const), 'name'),
          descending: withDefault(o, 'descending', bool, false),
          offset: withDefault(o, 'offset', u64, 0),
          limit: maybe(o, 'limit', u64),
        };
      });
      const search = q.search !== undefined ? foldName(q.search) : undefined;
      const tag = q.tag !== undefined ? foldName(q.tag) : undefined;
      const kept = [...assets.values()].filter((x) => {
        if (q.kind !== undefined && x.kind !== q.kind) return false;
        if (
          q.deviceInstanceId !== undefined &&
          x.provenance.deviceInstanceId !== q.deviceInstanceId
        )
          return false;
        if (tag !== undefined && !x.tags.some((t) => foldName(t) === tag)) return false;
        if (search !== undefined) {
          if (
            !foldName(x.name).includes(search) &&
            !x.tags.some((t) => foldName(t).includes(search))
          )
            return false;
        }
        return true;
      });
      const key = (x: AssetManifest) =>
        q.sort === 'name' ? foldName(x.name) : q.sort === 'created' ? x.createdAt : x.updatedAt;
      kept.sort((x, y) => {
        const kx = key(x);
        const ky = key(y);
        const c =
          typeof kx === 'string' ? compareBytes(kx, ky as string) : (kx as number) - (ky as number);
        return c || compareBytes(x.id, y.id);
      });
      if (q.descending) kept.reverse();
      const size = Math.min(q.limit ?? DEFAULT_PAGE_SIZE, MAX_PAGE_SIZE);
      const page = kept.slice(q.offset, q.offset + size);
      return { items: page.map((x) => clone(orderedAsset(x))), total: kept.length };
    },

    get_asset(a) {
      const id = a.required('id', str);
      const x = assets.get(id);
      if (!x) throw fail('not-found', `asset ${id}`);
      return clone(orderedAsset(x));
    },

    rename_asset(a) {
      const id = a.required('id', str);
      const requested = a.required('name', str);
      const onNameClash = a.optional('onNameClash', oneOf(ON_NAME_CLASH));
      const x = assets.get(id);
      if (!x) throw fail('not-found', `asset ${id}`);
      const kind = kindOf(x.kind);
      const cleaned = validateName(requested, kind.maxNameBytes);
      if (kind.relocation === 'none')
        throw fail('relocation-refused', `${kind.label} names are fixed`);
      if (kind.relocation === 'in-place-shorter' && utf8Length(cleaned) > utf8Length(x.name))
        throw fail(
          'relocation-refused',
          `${kind.label} names can only stay the same length or get shorter`,
        );
      const { name, numbered: wasNumbered } = resolveNameClash(
        kind,
        cleaned,
        onNameClash === 'refuse',
        namesInUse(kind, id),
      );
      x.name = name;
      x.updatedAt = now();
      return { asset: clone(orderedAsset(x)), ...(wasNumbered ? { renamedFrom: cleaned } : {}) };
    },

    update_asset(a) {
      const id = a.required('id', str);
      const update = a.required('update', (v) => {
        const o = obj(v, 'struct AssetUpdate');
        return {
          metadata: maybe(o, 'metadata', any),
          tags: maybe(o, 'tags', list(str)),
          completeness: maybe(o, 'completeness', oneOf(COMPLETENESS)),
        };
      });
      const x = assets.get(id);
      if (!x) throw fail('not-found', `asset ${id}`);
      if (update.metadata !== undefined) x.metadata = update.metadata;
      if (update.tags !== undefined) x.tags = update.tags;
      if (update.completeness !== undefined) x.completeness = update.completeness;
      x.updatedAt = now();
      return clone(orderedAsset(x));
    },

    delete_asset(a) {
      const id = a.required('id', str);
      const x = assets.get(id);
      if (!x) throw fail('not-found', `asset ${id}`);
      if (heldAssets().has(id)) throw fail('held', `asset ${id} is waiting on recovery`);
      const t = now();
      const entry: RecycleEntry = {
        schemaVersion: 1,
        id: uuid(),
        kind: x.kind,
        name: x.name,
        deletedAt: t,
        expiresAt: expiresAfter(t),
        pinned: false,
        useGeneration: 0,
        type: 'library',
        asset: x,
      };
      const op = newOp('delete-to-bin', { assetId: id, entryId: entry.id });
      move(op, 'writing');
      entries.set(entry.id, entry);
      assets.delete(id);
      move(op, 'committed');
      return { ...entryOut(entry), undoToken: issueTicket(entry.id) };
    },

    async read_object(a) {
      const hash = a.required('hash', str);
      if (!/^sha256:[0-9a-f]{64}$/.test(hash)) throw fail('invalid', `not a sha256 hash: ${hash}`);
      const o = objects.get(hash);
      if (!o) throw fail('not-found', `object ${hash}`);
      return o.slice();
    },

    read_object_chunk(a) {
      const hash = a.required('hash', str);
      const offset = a.required('offset', u64);
      const len = a.required('len', u64);
      if (!/^sha256:[0-9a-f]{64}$/.test(hash)) throw fail('invalid', `not a sha256 hash: ${hash}`);
      const o = objects.get(hash);
      if (!o) throw fail('not-found', `object ${hash}`);
      if (offset > o.length)
        throw fail(
          'invalid',
          `offset ${offset} is past the end of object ${hash} (${o.length} bytes)`,
        );
      const piece = o.subarray(offset, offset + Math.min(len, PIECE_SIZE));
      return { data: bytesToBase64(piece), total: o.length };
    },

    export_asset(a) {
      a.required('id', str);
      const destDir = a.required('destDir', str);
      a.optional('onNameClash', oneOf(ON_NAME_CLASH));
      // No export folder is registered: every destination is out of scope.
      if (!destDir.startsWith('/')) throw fail('invalid-path', destDir);
      throw fail('out-of-scope', destDir);
    },
  };
}
