import { useEffect, useState } from 'react';
import { invoke } from '../host';

// Placeholder root until the signed-in application lands: shows that the host answers.
export function App() {
  const [version, setVersion] = useState<string | null>(null);
  useEffect(() => {
    invoke<string>('plugin:app|version').then(setVersion, () => setVersion(null));
  }, []);
  return (
    <main className="boot">
      <h1>Orvani Counter</h1>
      <p data-testid="version">{version ? `Version ${version}` : 'Starting…'}</p>
    </main>
  );
}
