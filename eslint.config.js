// Lint of the interface, its tests and the benchmarks. The import rule keeps the rooms
// of ui/ in their order: a folder may import only the folders before it in ROOMS.
import js from '@eslint/js';
import tseslint from 'typescript-eslint';
import reactHooks from 'eslint-plugin-react-hooks';
import globals from 'globals';

const ROOMS = ['text', 'host', 'store', 'receipt', 'outbox', 'server', 'counter', 'shift', 'frame'];

// Billing and the shift work offline: the counter's and the shift's code never reach for the server.
const ALSO_FORBIDDEN = { counter: ['server'], shift: ['server'] };

const OUTSIDE = [
  {
    group: ['**/dev-backend', '**/dev-backend/**', '**/tests', '**/tests/**'],
    message: 'Product code imports neither the stand-in backend nor the tests; test helpers live in tests/support.',
  },
];

// Relative imports only: from ui/<room>/ a room is '../<name>', one folder deeper '../../<name>'.
function roomRules(room, depth) {
  const up = '../'.repeat(depth);
  const after = ROOMS.slice(ROOMS.indexOf(room) + 1);
  const forbidden = [...after, ...(ALSO_FORBIDDEN[room] ?? [])];
  const allowed = ROOMS.slice(0, ROOMS.indexOf(room)).filter((r) => !forbidden.includes(r));
  const patterns = [...OUTSIDE];
  if (room === 'text') {
    patterns.push({ group: [`${up}*`], message: 'ui/text imports nothing of the interface.' });
  } else if (forbidden.length > 0) {
    patterns.push({
      group: forbidden.flatMap((r) => [`${up}${r}`, `${up}${r}/**`]),
      message: `ui/${room} may import only ${allowed.join(', ')}.`,
    });
  }
  return {
    files: [`ui/${room}/${'*/'.repeat(depth - 1)}*.{ts,tsx}`],
    ignores: ['ui/**/*.test.{ts,tsx}'],
    rules: { 'no-restricted-imports': ['error', { patterns }] },
  };
}

export default tseslint.config(
  { ignores: ['dist/**', 'build/**', 'node_modules/**', 'artifacts/**', 'dev-backend/**', 'host/**'] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  {
    files: ['**/*.{ts,tsx}'],
    plugins: { 'react-hooks': reactHooks },
    languageOptions: { globals: { ...globals.browser, ...globals.node } },
    rules: {
      // The two rules of hooks. The plugin's compiler-era rules (refs, set-state-in-effect,
      // purity) are left off: the interface is not built with the React compiler.
      'react-hooks/rules-of-hooks': 'error',
      'react-hooks/exhaustive-deps': 'error',
      '@typescript-eslint/no-unused-vars': ['error', { argsIgnorePattern: '^_', varsIgnorePattern: '^_' }],
      // The search splits on control characters on purpose: they cannot stand in a text-index query.
      'no-control-regex': 'off',
    },
  },
  {
    files: ['**/*.mjs'],
    languageOptions: { globals: { ...globals.node } },
  },
  {
    files: ['ui/**/*.{ts,tsx}'],
    ignores: ['ui/**/*.test.{ts,tsx}'],
    rules: { 'no-restricted-imports': ['error', { patterns: OUTSIDE }] },
  },
  ...ROOMS.flatMap((room) => [1, 2, 3].map((depth) => roomRules(room, depth))),
  {
    files: ['**/*.test.{ts,tsx}', 'tests/**/*.ts', 'bench/**/*.ts'],
    languageOptions: { globals: { ...globals.vitest } },
  },
  {
    // WebDriver answers are untyped JSON that the harness indexes freely.
    files: ['tests/e2e/**/*.ts', 'bench/**/*.ts'],
    rules: { '@typescript-eslint/no-explicit-any': 'off' },
  },
);
