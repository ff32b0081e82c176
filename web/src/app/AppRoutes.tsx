// The route table: "/" goes to the last tool, each tool renders inside its own error screen and
// loading fallback, and a hidden tool or an unknown path goes to the first route.
import { Center, Loader, Text } from '@mantine/core';
import { Suspense } from 'react';
import { Navigate, Route, Routes } from 'react-router-dom';
import { isAutomation } from '../platform/automation';
import { readLocal } from '../platform/localStore';
import { HOME_PATH, TOOL_ROUTES, resolveHome, routeOpens, type ToolContext } from '../shell/tools';
import { ErrorBoundary } from './ErrorScreen';
import { pageFor } from './pages';

export const LAST_TOOL_KEY = 'kestrin_last_tool';

declare global {
  interface Window {
    /** Tests only: the route whose page throws while rendering. */
    __KESTRIN_TEST_THROW_ROUTE__?: string;
  }
}

/** Lets the end-to-end tests make any route's page fail, to reach its error screen. */
function ThrowWhenAsked({ path }: { path: string }) {
  if (isAutomation() && window.__KESTRIN_TEST_THROW_ROUTE__ === path) {
    throw new Error(`test failure in ${path}`);
  }
  return null;
}

function readLastTool(): string | null {
  return readLocal(LAST_TOOL_KEY);
}

export function AppRoutes({
  ctx,
  navigate,
}: {
  ctx: ToolContext;
  navigate: (path: string) => void;
}) {
  return (
    <Routes>
      <Route
        path="/"
        element={
          <Navigate to={resolveHome(readLastTool(), ctx)} replace state={{ fromHome: true }} />
        }
      />
      {TOOL_ROUTES.map((r) => {
        const Page = pageFor(r.path);
        return (
          <Route
            key={r.path}
            path={r.path}
            element={
              routeOpens(r.path, ctx) ? (
                <ErrorBoundary path={r.path} navigate={navigate}>
                  <ThrowWhenAsked path={r.path} />
                  <Suspense
                    fallback={
                      <Center p="xl" role="status">
                        <Loader size="sm" mr="sm" />
                        <Text>{`Loading ${r.title}…`}</Text>
                      </Center>
                    }
                  >
                    <Page path={r.path} />
                  </Suspense>
                </ErrorBoundary>
              ) : (
                <Navigate to={HOME_PATH} replace />
              )
            }
          />
        );
      })}
      <Route path="*" element={<Navigate to={HOME_PATH} replace />} />
    </Routes>
  );
}
