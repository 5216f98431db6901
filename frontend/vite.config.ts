// The page is built into the CMake tree, never into the source tree: the build names the output
// folder and the folder of generated public files (the licence notices) through the environment.
import { defineConfig } from "vite";

const outDir = process.env.VELUCARTA_DIST_DIR;
const publicDir = process.env.VELUCARTA_PUBLIC_DIR;

export default defineConfig({
  // No React plugin: Vite's own transform with the automatic runtime is all the page needs.
  esbuild: { jsx: "automatic" },
  publicDir: publicDir ?? false,
  build: {
    outDir: outDir ?? "../build/frontend-dist",
    emptyOutDir: true,
    // The content-security policy refuses data: fonts and images of our own, so every asset
    // is a file of its own.
    assetsInlineLimit: 0,
    // One module holds the whole front end; nothing is preloaded or split.
    modulePreload: false,
    reportCompressedSize: false,
    rollupOptions: {
      output: {
        inlineDynamicImports: true,
        entryFileNames: "assets/[name]-[hash].js",
        assetFileNames: "assets/[name]-[hash][extname]",
      },
    },
  },
});
