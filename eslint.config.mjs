// The page's scripts (tools/check-style): names used without a definition, names defined and
// never used, and names leaking into the window. Style is left to the reader.
import globals from 'globals';

export default [
  {
    // The web library's scripts (web/) load the same way and share some of the page's.
    files: ['page/assets/*.js', 'web/*.js'],
    languageOptions: {
      ecmaVersion: 'latest',
      // Classic scripts, as page/index.html and web/index.html load them: each keeps its own names inside its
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
