// The page's one bulk delete run, held for as long as the page is mounted.
import { useEffect, useMemo } from 'react';
import { useValue } from '../../platform/useValue';
import { DeleteRun, type DeleteRunDeps } from '../../deviceTools/erase/deleteRun';

export function useDeleteRun(deps: DeleteRunDeps = {}) {
  const classify = deps.classify;
  const run = useMemo(() => new DeleteRun({ classify }), [classify]);
  useEffect(() => {
    run.setPageOpen(true);
    return () => run.setPageOpen(false);
  }, [run]);
  const state = useValue(run.store);
  return {
    start: run.start.bind(run),
    stop: () => run.stop(),
    clear: () => run.clear(),
    /** Read when a start is offered; a clear since then refuses that start. */
    get ticket() {
      return run.ticket;
    },
    run: state,
    running: state?.step === 'deleting',
  };
}
