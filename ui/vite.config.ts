import type { Plugin } from 'vite';
import { defineConfig } from 'vitest/config';

// The page is loaded from app:// in the desktop window, from a loopback address
// in browser mode, and may be opened from the file system. Module scripts need
// CORS and fail from file:// and some custom schemes, so the bundle is one
// classic script with relative paths, which loads the same way everywhere.
function classicScript(): Plugin {
  return {
    name: 'tqll-classic-script',
    enforce: 'post',
    transformIndexHtml(html) {
      return html.replace(/<script type="module" crossorigin/g, '<script defer').replace(/ crossorigin/g, '');
    },
  };
}

export default defineConfig({
  base: './',
  esbuild: { jsx: 'automatic', jsxImportSource: 'preact' },
  plugins: [classicScript()],
  build: {
    outDir: process.env.TQLL_UI_OUT ?? 'dist',
    emptyOutDir: true,
    modulePreload: false,
    cssCodeSplit: false,
    target: 'es2020',
    rollupOptions: {
      output: { format: 'iife', inlineDynamicImports: true },
    },
  },
  test: {
    environment: 'node',
    include: ['tests/**/*.test.ts', 'tests/**/*.test.tsx'],
  },
});
