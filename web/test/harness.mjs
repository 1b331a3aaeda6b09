// What the browser tests and the screenshots share: a `kestrom view` (or
// `kestrom run --view`) started on a file, its address read from what it
// prints, and Debian's chromium driven headless by playwright-core. All of
// it on 127.0.0.1.
import { spawn, execFileSync } from "node:child_process";
import { createRequire } from "node:module";
import { join } from "node:path";

// playwright-core from the build tree's npm ci, or the source's own.
const modules = process.env.KESTROM_NODE_MODULES || new URL("../node_modules", import.meta.url).pathname;
const { chromium } = createRequire(join(modules, "x"))("playwright-core");

export const kestrom = process.env.KESTROM || "kestrom";

function chromiumPath() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const name of ["chromium", "chromium-browser"]) {
    try {
      return execFileSync("sh", ["-c", `command -v ${name}`]).toString().trim();
    } catch (e) {
      /* next */
    }
  }
  throw new Error("no chromium on PATH: apt-get install chromium (scripts/install-deps.sh test)");
}

export async function browser() {
  const args = ["--no-first-run", "--disable-background-networking", "--disable-component-update", "--disable-sync"];
  if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");
  return chromium.launch({ executablePath: chromiumPath(), headless: true, args });
}

// The servers started, so that a failed test or script leaves none behind.
const started = new Set();
process.on("exit", () => {
  for (const c of started) if (c.exitCode === null) c.kill("SIGTERM");
});

// Starts kestrom with `args` (in folder `cwd`, when given) and waits for
// the address it prints.
export function serve(args, cwd) {
  return new Promise((resolve, reject) => {
    const child = spawn(kestrom, args, { cwd, stdio: ["ignore", "pipe", "pipe"] });
    started.add(child);
    let out = "";
    const timer = setTimeout(() => reject(new Error(`no address from kestrom ${args.join(" ")}:\n${out}`)), 60000);
    const look = (d) => {
      out += d.toString();
      const m = out.match(/inspector: (http:\/\/127\.0\.0\.1:(\d+)\/\?token=(\w+))/);
      if (m) {
        clearTimeout(timer);
        resolve({ child, url: m[1], port: Number(m[2]), token: m[3], output: () => out });
      }
    };
    child.stdout.on("data", look);
    child.stderr.on("data", look);
    child.on("exit", (code) => {
      clearTimeout(timer);
      reject(new Error(`kestrom ${args.join(" ")} ended (${code}) before it served:\n${out}`));
    });
  });
}

export function stop(server) {
  return new Promise((resolve) => {
    if (server.child.exitCode !== null) return resolve();
    server.child.removeAllListeners("exit");
    server.child.on("exit", () => resolve());
    server.child.kill("SIGTERM");
  });
}

// Runs kestrom to the end, and what it printed.
export function run(args) {
  return execFileSync(kestrom, args, { encoding: "utf8", stdio: ["ignore", "pipe", "pipe"], maxBuffer: 1 << 28 });
}
