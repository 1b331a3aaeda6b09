// Builds the inspector's page into the folder named on the command line
// (the build tree's web/): one bundled script, its style sheets and the
// page, with nothing left to fetch when it runs.
import { createRequire } from "node:module";
import { copyFileSync, mkdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const out = process.argv[2] || join(here, "dist");
// The packages: npm ci's folder in the build tree, or the source's own.
const modules = process.argv[3] || join(here, "node_modules");
const { build } = createRequire(join(modules, "x"))("esbuild");
mkdirSync(out, { recursive: true });
await build({
  entryPoints: [join(here, "src", "app.js")],
  bundle: true,
  minify: true,
  format: "iife",
  target: "es2020",
  outfile: join(out, "app.js"),
  loader: { ".json": "json" },
  nodePaths: [modules],
  logLevel: "warning",
});
copyFileSync(join(here, "src", "index.html"), join(out, "index.html"));
copyFileSync(join(here, "src", "style.css"), join(out, "style.css"));
copyFileSync(join(modules, "uplot", "dist", "uPlot.min.css"), join(out, "uPlot.min.css"));
