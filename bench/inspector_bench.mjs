// The inspector's speed in Chromium, read from its performance timeline
// (paint entries, marks, and the DevTools protocol's heap figures), with
// the anchors' 4-ary heap timed in the same loop as a yardstick of the
// machine's state:
//   taskset -c 12,13 node bench/inspector_bench.mjs   (KESTROM, KESTROM_WEB_DIR,
//   KESTROM_NODE_MODULES as `make test` sets them; ANCHOR_HEAP: the anchors'
//   holdbench_baseline, built by their run.sh; REPS, default 5)
// What it reports, each the median of REPS runs interleaved:
//   first paint and first drawing of the default run's page;
//   one subscriber's ladder, from the click to the drawn chart;
//   the animation's frames a second with about 1,000 packets on their way
//   (a source's 1,000 packets a second over a link of 1 s delay);
//   the JS heap after plotting the largest vectors of a 100-hour run, and
//   of a 1-hour run, and their ratio (bounded: the page keeps what it
//   draws, not what the file holds).
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { browser, run, serve, stop } from "../web/test/harness.mjs";

const REPS = Number(process.env.REPS || 5);
const work = mkdtempSync(join(process.env.SCRATCH || tmpdir(), "kestrom-bench-"));
const median = (a) => [...a].sort((x, y) => x - y)[Math.floor(a.length / 2)];
const files = { hour: join(work, "hour.db"), long: join(work, "long.db"), busy: join(work, "busy.db") };
run(["run", "--journal", "--out", files.hour, "--no-progress"]);
// A source sending 1,000 packets a second to a sink over a link of 1 s
// delay: about 1,000 on their way at any moment.
const busy = join(work, "busy.toml");
writeFileSync(busy, `library = "gprs_models"
[simulation]
duration = 30
[[node]]
name = "a"
[[node]]
name = "b"
geo_x = 1000.0
[[module]]
name = "src"
node = "a"
model = "simple_source"
[module.attributes]
"Packet Interarrival Time" = "constant (0.001)"
"Packet Size" = "constant (1000)"
"Packet Format" = "NONE"
"Start Time" = 0.0
"Stop Time" = -1.0
[[module]]
name = "sink"
node = "b"
model = "abcGateWaySink"
[[link]]
name = "ab"
from = "src.0"
to = "sink.0"
"data rate" = 1.0e7
delay = 1.0
`);
run(["run", busy, "--journal", "--out", files.busy, "--no-progress"]);
const t0 = Date.now();
run(["run", "--duration", "100h", "--out", files.long, "--no-progress"]);
console.log(`100-hour run recorded in ${((Date.now() - t0) / 1000).toFixed(1)} s`);

const chrome = await browser();
async function open(file) {
  const server = await serve(["view", file]);
  const page = await chrome.newPage({ viewport: { width: 1400, height: 860 } });
  await page.goto(server.url);
  await page.waitForSelector("body[data-ready]");
  return { server, page };
}
async function close(v) {
  await v.page.close();
  await stop(v.server);
}

async function paint() {
  const v = await open(files.hour); // with its journal
  const t = await v.page.evaluate(() => ({
    fcp: performance.getEntriesByName("first-contentful-paint")[0]?.startTime,
    drawn: performance.getEntriesByName("kestrom-run-drawn")[0]?.startTime,
  }));
  await close(v);
  return t;
}

async function ladder() {
  const v = await open(files.hour);
  await v.page.click('#tabs button[data-view="ladder"]');
  await v.page.waitForSelector("#ladder-chart .msg");
  await v.page.fill("#ladder-subscriber", "3");
  const ms = await v.page.evaluate(async () => {
    const l = window.inspector.ladder;
    performance.clearResourceTimings();
    await l.show({ subscriber: "3", from: "", to: "", format: "" });
    const req = performance.getEntriesByType("resource").find((r) => r.name.includes("/api/journal"));
    return { first: l.firstMs, took: l.tookMs, server: req ? req.responseStart - req.requestStart : NaN, shown: document.querySelectorAll("#ladder-chart .msg").length };
  });
  await close(v);
  return ms;
}

// Frames drawn in 3 s of playing at 1x from 10 s into the busy run, and
// the packets on their way meanwhile.
async function animation() {
  const v = await open(files.busy);
  const r = await v.page.evaluate(async () => {
    const app = window.inspector;
    app.speed = 1;
    app.setTime(10);
    await new Promise((done) => setTimeout(done, 2000)); // the window's flights fetched
    let frames = 0;
    let flying = 0;
    let worst = 0;
    let last = performance.now();
    const t0 = last;
    app.play(true);
    await new Promise((done) => {
      const count = (now) => {
        frames++;
        worst = Math.max(worst, now - last);
        last = now;
        flying += app.topology.packets.inFlight;
        if (now - t0 < 3000) requestAnimationFrame(count);
        else done();
      };
      requestAnimationFrame(count);
    });
    app.play(false);
    return { fps: frames / ((last - t0) / 1000), flying: flying / frames, worst };
  });
  await close(v);
  return r;
}

// The heap after plotting the biggest vectors and zooming in and out.
async function heap(file) {
  const v = await open(file);
  const cdp = await v.page.context().newCDPSession(v.page);
  await cdp.send("Performance.enable");
  await v.page.click('#tabs button[data-view="stats"]');
  const names = await v.page.evaluate(() =>
    window.inspector.run.statistics
      .filter((s) => s.recording === "all")
      .sort((a, b) => b.count - a.count)
      .slice(0, 3)
      .map((s) => s.id),
  );
  for (const id of names) await v.page.check(`input[data-stat="${id}"]`);
  await v.page.waitForFunction((n) => {
    const p = document.querySelector("#plot[data-points]");
    return p && JSON.parse(p.dataset.points).length === n;
  }, names.length, { timeout: 120000 });
  await v.page.evaluate(async () => {
    const s = window.inspector.stats;
    const end = window.inspector.end;
    for (const w of [[0, end / 10], [end / 2, end / 2 + end / 100], null]) {
      s.window = w;
      await s.redraw();
    }
  });
  await cdp.send("HeapProfiler.collectGarbage");
  const { metrics } = await cdp.send("Performance.getMetrics");
  const used = metrics.find((m) => m.name === "JSHeapUsedSize").value;
  const total = await v.page.evaluate(() => JSON.parse(document.querySelector("#plot").dataset.points).reduce((a, p) => a + p.total, 0));
  await close(v);
  return { used, samples: total };
}

function anchor() {
  const exe = process.env.ANCHOR_HEAP;
  if (!exe) return null;
  const out = execFileSync(exe, ["--variant", "heap4", "--n", "10000", "--m", "10000000", "--min-time", "1.0"], { encoding: "utf8" });
  const m = out.match(/([\d.]+)\s*ns\/event/) || out.match(/ns_per_event[=:\s]+([\d.]+)/);
  return m ? Number(m[1]) : out.trim();
}

const rows = { fcp: [], drawn: [], heapLong: [], heapHour: [], anchor: [], ladder: [], ladderFirst: [], ladderServer: [], fps: [], flying: [], worst: [] };
let shown = 0;
let samples = {};
for (let i = 0; i < REPS; i++) {
  const a = anchor();
  if (a !== null) rows.anchor.push(a);
  const p = await paint();
  rows.fcp.push(p.fcp);
  rows.drawn.push(p.drawn);
  const d = await ladder();
  rows.ladder.push(d.took);
  rows.ladderFirst.push(d.first);
  rows.ladderServer.push(d.server);
  shown = d.shown;
  const a2 = await animation();
  rows.fps.push(a2.fps);
  rows.flying.push(a2.flying);
  rows.worst.push(a2.worst);
  const l = await heap(files.long);
  const h = await heap(files.hour);
  rows.heapLong.push(l.used / 2 ** 20);
  rows.heapHour.push(h.used / 2 ** 20);
  samples = { long: l.samples, hour: h.samples };
}
await chrome.close();
rmSync(work, { recursive: true, force: true });
const load = execFileSync("uptime", { encoding: "utf8" }).trim();
console.log(`load: ${load}`);
if (rows.anchor.length) console.log(`anchor 4-ary heap, N=1e4: median ${median(rows.anchor)} ns/event`);
console.log(`default run: first contentful paint median ${median(rows.fcp).toFixed(0)} ms [${rows.fcp.map((x) => x.toFixed(0)).join(" ")}], network drawn ${median(rows.drawn).toFixed(0)} ms [${rows.drawn.map((x) => x.toFixed(0)).join(" ")}]`);
console.log(`one subscriber's ladder (${shown} messages of the 1-hour run): first messages drawn median ${median(rows.ladderFirst).toFixed(0)} ms [${rows.ladderFirst.map((x) => x.toFixed(0)).join(" ")}] (the first window's answer ${median(rows.ladderServer).toFixed(0)} ms), all of them ${median(rows.ladder).toFixed(0)} ms [${rows.ladder.map((x) => x.toFixed(0)).join(" ")}]`);
console.log(`animation: median ${median(rows.fps).toFixed(1)} frames/s [${rows.fps.map((x) => x.toFixed(1)).join(" ")}] with ${median(rows.flying).toFixed(0)} packets on their way, longest frame median ${median(rows.worst).toFixed(1)} ms`);
console.log(`JS heap with the three largest vectors plotted: 100-hour run (${samples.long} samples) ${median(rows.heapLong).toFixed(1)} MiB, 1-hour run (${samples.hour} samples) ${median(rows.heapHour).toFixed(1)} MiB, ratio ${(median(rows.heapLong) / median(rows.heapHour)).toFixed(2)} for ${(samples.long / samples.hour).toFixed(0)}x the samples`);
