// The community page: browse and search shared items, hear previews, open an item and import it
// into the Sample Editor, and sign in. Hidden unless Beta Tester Mode is on.
import {
  Alert,
  Badge,
  Button,
  Card,
  Group,
  Image,
  Select,
  SimpleGrid,
  Stack,
  Text,
  TextInput,
  Title,
} from '@mantine/core';
import { useEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import { useNavigate } from 'react-router-dom';
import { convertOnImport } from '../../instruments';
import { track } from '../../platform/analytics';
import { helpProps } from '../../platform/help';
import { openExternal } from '../../platform/links';
import { useValue } from '../../platform/useValue';
import { useMultisample } from '../../sampleEditor/MultisampleContext';
import { loadFiles } from '../../sampleEditor/loadFlows';
import { createBrowseModel, type ItemCard } from '../../community/browseModel';
import { CODE_REFUSED, parseConnectionCode } from '../../community/connectionCode';
import { pendingItem } from '../../community/deepLinks';
import { createImportModel, CONFIRM_FIRST } from '../../community/importModel';
import { community } from '../../community/service';
import type { AuthState } from '../../community/session';
import { DEVICES } from './devices';
import { ItemDialog } from './ItemDialog';
import { PublishDialog } from './PublishDialog';
import { patchFromEditor } from '../../community/publish';
import { askReplace } from '../../sampleEditor/askReplace';

const SORTS = [
  { value: 'popular', label: 'Popular' },
  { value: 'newest', label: 'Newest' },
  { value: 'downloads', label: 'Most downloaded' },
];

function useAuth(): AuthState {
  const { session } = community();
  const [state, setState] = useState(session.getAuthState());
  useEffect(() => session.subscribe(setState), [session]);
  return state;
}

function SignInHeader({ auth, publish }: { auth: AuthState; publish: () => void }) {
  const { session } = community();
  const signIn = async () => {
    track('vantorel_signin_start');
    const url = await session.startSignIn();
    await openExternal(url).catch(() => {});
  };
  const handle = typeof auth.me?.handle === 'string' ? auth.me.handle : null;
  return (
    <Group justify="space-between" align="flex-start">
      <div>
        <Title order={2}>Vantorel Network</Title>
        <Text c="dimmed">Community patches, presets and samples for your EP.</Text>
        {auth.error && (
          <Text size="sm" c="red" role="status">
            {auth.error}
          </Text>
        )}
      </div>
      <Group gap="xs">
        {auth.status === 'signed-in' && (
          <>
            <Button onClick={publish}>Publish</Button>
            <Text size="sm">{handle ? `@${handle}` : 'Signed in'}</Text>
            <Button
              variant="subtle"
              onClick={() => {
                track('vantorel_signout');
                void session.signOut();
              }}
            >
              Sign out
            </Button>
          </>
        )}
        {auth.status === 'signing-in' && (
          <>
            <Text size="sm">Signing in…</Text>
            <Button variant="subtle" onClick={() => session.cancelSignIn()}>
              Cancel
            </Button>
          </>
        )}
        {(auth.status === 'signed-out' || auth.status === 'unknown') && (
          <Button onClick={() => void signIn()}>Sign in</Button>
        )}
      </Group>
    </Group>
  );
}

function ConnectionCode() {
  const { session } = community();
  const [text, setText] = useState('');
  const [error, setError] = useState<string | null>(null);
  const submit = async () => {
    const parsed = parseConnectionCode(text);
    if (!parsed) {
      setError(CODE_REFUSED);
      return;
    }
    setError(null);
    try {
      const r = await session.completeSignIn(parsed.code, parsed.state);
      if (r === 'applied') track('vantorel_signin_success', { via: 'pasted_code' });
    } catch {
      track('vantorel_signin_fail', { via: 'pasted_code' });
    }
  };
  return (
    <Group
      align="flex-end"
      {...helpProps(
        'Connection Code',
        'If your browser cannot open the app after you approve sign-in, the website shows a code instead. Paste it here to finish signing in.',
      )}
    >
      <TextInput
        style={{ flex: 1 }}
        label="Connection Code"
        placeholder="Paste your connection code"
        description="If the app did not open after you approved sign-in in your browser, paste the code the community site shows."
        value={text}
        error={error}
        onChange={(e) => setText(e.currentTarget.value)}
        onKeyDown={(e) => {
          if (e.key === 'Enter' && text) void submit();
        }}
      />
      <Button onClick={() => void submit()} disabled={!text}>
        Connect
      </Button>
    </Group>
  );
}

function ItemCardView({
  card,
  playing,
  onPlay,
  onOpen,
}: {
  card: ItemCard;
  playing: boolean;
  onPlay: () => void;
  onOpen: () => void;
}) {
  const { client } = community();
  const onKey = (e: KeyboardEvent) => {
    if (e.target !== e.currentTarget) return;
    if (e.key === 'Enter' || e.key === ' ') {
      e.preventDefault();
      onOpen();
    }
  };
  return (
    <Card
      withBorder
      role="button"
      tabIndex={0}
      aria-label={card.title}
      onClick={onOpen}
      onKeyDown={onKey}
      style={{ cursor: 'pointer' }}
    >
      <Card.Section>
        {card.cover_key ? (
          <Image
            src={client.coverUrl(String(card.id))}
            alt={card.cover_alt || card.title}
            h={120}
          />
        ) : (
          <Image src="" alt="" h={120} />
        )}
      </Card.Section>
      <Group justify="space-between" mt="sm" wrap="nowrap">
        <Text fw={600} lineClamp={1}>
          {card.title}
        </Text>
        {card.has_preview === 1 && (
          <Button
            size="xs"
            variant="light"
            aria-label={`${playing ? 'Pause' : 'Play'} preview of ${card.title}`}
            onClick={(e) => {
              e.stopPropagation();
              onPlay();
            }}
          >
            {playing ? '❚❚' : '▶'}
          </Button>
        )}
      </Group>
      {card.type_name && <Badge mt={4}>{card.type_name}</Badge>}
      <Text size="sm" c="dimmed" lineClamp={2} mt={4}>
        {card.description}
      </Text>
      <Text size="xs" mt={4}>
        {card.device_name || 'Unknown device'}
        {card.attribution_name ? ` · ${card.attribution_name}` : ''}
      </Text>
      <Group justify="space-between" mt={4}>
        <Text size="xs" c="dimmed">
          {`♥ ${card.like_count ?? 0} · ⇩ ${card.download_count ?? 0}`}
        </Text>
        <Button
          size="xs"
          variant="subtle"
          aria-label={`View ${card.title} on the web`}
          onClick={(e) => {
            e.stopPropagation();
            track('vantorel_view_on_web');
            void openExternal(client.webUrl(card.slug)).catch(() => {});
          }}
        >
          ↗
        </Button>
      </Group>
    </Card>
  );
}

export default function VantorelNetworkPage() {
  const { client } = community();
  const auth = useAuth();
  const navigate = useNavigate();
  const { store } = useMultisample();
  const browse = useMemo(
    () => createBrowseModel({ client, onLoaded: () => track('vantorel_browse') }),
    [client],
  );
  const importer = useMemo(
    () =>
      createImportModel({
        client,
        convert: (b) => convertOnImport(b),
        loadIntoEditor: async (file) => {
          const r = await loadFiles([{ name: file.name, bytes: file.bytes }], {
            store,
            confirmReplace: askReplace,
          });
          return r.loaded.length > 0 && !r.error;
        },
        navigate: (p) => navigate(p),
        track,
      }),
    [client, store, navigate],
  );
  const s = useValue(browse.state);
  const [openSlug, setOpenSlug] = useState<string | null>(() => pendingItem.take()?.ref ?? null);
  const [playing, setPlaying] = useState<string | null>(null);
  const [publishing, setPublishing] = useState(false);
  const audio = useRef<HTMLAudioElement>(null);

  useEffect(() => {
    void browse.load();
    return () => browse.dispose();
  }, [browse]);
  useEffect(
    () =>
      pendingItem.subscribe(() => {
        const p = pendingItem.take();
        if (p) setOpenSlug(p.ref);
      }),
    [],
  );

  const play = (card: ItemCard) => {
    const el = audio.current;
    if (!el) return;
    if (playing === card.slug) {
      el.pause();
      setPlaying(null);
      return;
    }
    el.src = client.previewUrl(String(card.id));
    setPlaying(card.slug);
    void el.play().catch(() => setPlaying(null));
  };
  const searching = s.search.trim() !== '';

  return (
    <Stack p="md" gap="md">
      <SignInHeader auth={auth} publish={() => setPublishing(true)} />
      {auth.status === 'signing-in' && <ConnectionCode />}
      <Group align="flex-end">
        <TextInput
          style={{ flex: 1 }}
          label="Search"
          value={s.search}
          onChange={(e) => browse.setSearch(e.currentTarget.value)}
        />
        <Select
          label="Device"
          data={DEVICES}
          value={s.device}
          disabled={searching}
          allowDeselect={false}
          onChange={(v) => browse.setDevice(v ?? '')}
        />
        <Select
          label="Sort"
          data={SORTS}
          value={s.sort}
          disabled={searching}
          allowDeselect={false}
          onChange={(v) => browse.setSort(v ?? 'popular')}
        />
      </Group>
      {s.status.kind === 'error' ? (
        <Alert color="red" title="Couldn't load">
          <Text size="sm">{s.status.message}</Text>
          <Button mt="sm" size="xs" onClick={() => void browse.load()}>
            Retry
          </Button>
        </Alert>
      ) : s.status.kind === 'ready' && s.results.length === 0 ? (
        <Text c="dimmed">No results. Try a different search or device.</Text>
      ) : (
        <SimpleGrid cols={{ base: 1, sm: 2, md: 3, lg: 4 }} aria-busy={s.status.kind === 'loading'}>
          {s.results.map((card) => (
            <ItemCardView
              key={card.slug}
              card={card}
              playing={playing === card.slug}
              onPlay={() => play(card)}
              onOpen={() => setOpenSlug(card.slug)}
            />
          ))}
        </SimpleGrid>
      )}
      {browse.canLoadMore() && (
        <Button variant="light" onClick={() => browse.loadMore()}>
          Load more
        </Button>
      )}
      <audio
        ref={audio}
        hidden
        onEnded={() => setPlaying(null)}
        onPause={() => setPlaying(null)}
        onError={() => setPlaying(null)}
      />
      {publishing && (
        <PublishDialog
          presetName={store.get().doc.presetName}
          openPatch={() => patchFromEditor(store.get().doc)}
          onClose={() => setPublishing(false)}
        />
      )}
      {openSlug && (
        <ItemDialog
          key={openSlug}
          slug={openSlug}
          importer={importer}
          confirmFirst={CONFIRM_FIRST}
          onClose={() => {
            importer.reset();
            setOpenSlug(null);
          }}
        />
      )}
    </Stack>
  );
}
