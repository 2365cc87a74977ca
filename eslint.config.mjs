// The page's scripts (tools/check-style): names used without a definition, names defined and
// never used, and names leaking into the window. Style is left to the reader.
import globals from 'globals';

export default [
  {
    files: ['page/assets/*.js'],
    languageOptions: {
      ecmaVersion: 'latest',
      // Classic scripts, as page/index.html loads them: each keeps its own names inside its
      // scope, names what it takes from the others in a `/* global */` comment and what it
      // gives them in an `/* exported */` one.
      sourceType: 'script',
      globals: globals.browser,
    },
    linterOptions: {
      reportUnusedDisableDirectives: 'error',
      reportUnusedInlineConfigs: 'error',
    },
    rules: {
      'no-undef': 'error',
      'no-unused-vars': 'error',
      'no-implicit-globals': ['error', { lexicalBindings: true }],
    },
  },
];
