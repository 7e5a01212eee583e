import { defineConfig } from 'vitest/config';

// The program embeds exactly three files (index.html, one script, one
// stylesheet) and serves them by fixed path, so the build must never split
// code, emit extra chunks or add content hashes.
export default defineConfig({
  base: '/',
  oxc: {
    jsx: { runtime: 'automatic' },
  },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    cssCodeSplit: false,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    sourcemap: false,
    reportCompressedSize: false,
    // One bundle by design: the program embeds exactly one script.
    chunkSizeWarningLimit: 4096,
    rolldownOptions: {
      // The component library marks its modules "use client" for server
      // rendering; that directive means nothing in a single client bundle.
      onLog(level, log, handler) {
        if (log.code === 'MODULE_LEVEL_DIRECTIVE') return;
        handler(level, log);
      },
      output: {
        codeSplitting: false,
        entryFileNames: 'assets/index.js',
        chunkFileNames: 'assets/index.js',
        assetFileNames: (info) =>
          (info.names ?? []).some((n) => n.endsWith('.css')) ? 'assets/index.css' : 'assets/[name][extname]',
      },
    },
  },
  test: {
    include: ['src/**/*.test.ts', 'src/**/*.test.tsx'],
    environment: 'node',
    watch: false,
  },
});
