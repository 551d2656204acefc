import { defineConfig } from 'vite';

// Everything the page needs is bundled into the output folder: the board has no internet.
export default defineConfig({
  base: './',
  build: {
    outDir: process.env.MAT_WEB_OUT || 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    chunkSizeWarningLimit: 1000,
  },
  server: {
    // During development the API comes from a running matd.
    proxy: { '/api': process.env.MATD_URL || 'http://127.0.0.1:8470' },
  },
});
