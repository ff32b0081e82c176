import { useEffect } from 'react';

function dismissStaticSplash() {
  const splash = document.getElementById('vtl-splash-static');
  if (!splash) return;
  splash.classList.add('vtl-splash--leaving');
  window.setTimeout(() => splash.remove(), 200);
}

export function App() {
  useEffect(dismissStaticSplash, []);
  return (
    <main style={{ padding: 24 }}>
      <h1>Kestrin</h1>
    </main>
  );
}
