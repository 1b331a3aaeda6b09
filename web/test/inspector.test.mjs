// The inspector in a real browser: Debian's chromium, headless, through
// playwright-core, against `kestrom view` and `kestrom run --view`. Each
// page is held against what the command line says of the same file.
import assert from "node:assert/strict";
import { request } from "node:http";
import { createReadStream, mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createInterface } from "node:readline";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { browser, run, serve, stop } from "./harness.mjs";

const kWait = 120000;

const root = process.env.KESTROM_SOURCE || new URL("../..", import.meta.url).pathname;
const scratchRoot = process.env.SCRATCH_ROOT || "/tmp";
mkdirSync(scratchRoot, { recursive: true });
const work = mkdtempSync(join(scratchRoot, "inspector-"));
const file = (name) => join(work, name);
let chrome;

before(async () => {
  run(["run", "--out", file("default.db"), "--no-progress"]);
  chrome = await browser();
});

after(async () => {
  if (chrome) await chrome.close();
  rmSync(work, { recursive: true, force: true });
});

// A page on a fresh `kestrom view FILE`, its topology drawn.
async function openView(db) {
  const server = await serve(["view", db]);
  const page = await chrome.newPage({ viewport: { width: 1400, height: 860 } });
  // ctest runs this beside every other test: waits are for the page to
  // get there, not a measure of its speed (bench/ measures that).
  page.setDefaultTimeout(kWait);
  const errors = [];
  page.on("pageerror", (e) => errors.push(e.message));
  await page.goto(server.url);
  await page.waitForSelector("body[data-ready]");
  return { server, page, errors };
}

async function close(v) {
  await v.page.close();
  await stop(v.server);
  assert.deepEqual(v.errors, [], "the page threw");
}

// The names a scenario's [[node]], [[module]] and [[link]] tables give,
// and its streams as "FROM->TO", read from the TOML's lines.
function scenarioParts(path) {
  const parts = { node: [], module: [], link: [], stream: [] };
  let table = null;
  let from = null;
  for (const line of readFileSync(path, "utf8").split("\n")) {
    const head = line.match(/^\[\[(\w+)\]\]/);
    if (head) {
      table = head[1];
      continue;
    }
    if (/^\[/.test(line)) table = null;
    const kv = line.match(/^(\w+) = "([^"]*)"/);
    if (!kv || !table) continue;
    if (kv[1] === "name" && parts[table] && table !== "stream") parts[table].push(kv[2]);
    if (table === "stream" && kv[1] === "from") from = kv[2];
    if (table === "stream" && kv[1] === "to") parts.stream.push(`${from}->${kv[2]}`);
  }
  return parts;
}

// The rows of a CSV file (a header, then cells, quoted or not) whose line
// holds `needle`, read a line at a time: an export is large.
async function csvRows(path, needle) {
  const rows = [];
  let first = true;
  for await (const line of createInterface({ input: createReadStream(path) })) {
    if (!first && !line.includes(needle)) continue;
    first = false;
    const cells = [];
    let cell = "";
    let quoted = false;
    for (let i = 0; i < line.length; i++) {
      const c = line[i];
      if (quoted) {
        if (c === '"' && line[i + 1] === '"') {
          cell += '"';
          i++;
        } else if (c === '"') quoted = false;
        else cell += c;
      } else if (c === '"') quoted = true;
      else if (c === ",") {
        cells.push(cell);
        cell = "";
      } else cell += c;
    }
    cells.push(cell);
    rows.push(cells);
  }
  return rows;
}

// A request to the server as any program on the machine could send it.
function get(port, path, headers) {
  return new Promise((resolve, reject) => {
    const req = request({ host: "127.0.0.1", port, path, headers }, (res) => {
      let body = "";
      res.on("data", (d) => (body += d));
      res.on("end", () => resolve({ status: res.statusCode, body }));
    });
    req.on("error", reject);
    req.end();
  });
}

test("a request without the token, or from another host or site, is refused", async () => {
  const server = await serve(["view", file("default.db")]);
  try {
    const host = `127.0.0.1:${server.port}`;
    const ok = await get(server.port, `/api/runs?token=${server.token}`, { Host: host });
    assert.equal(ok.status, 200);
    assert.equal(JSON.parse(ok.body).runs.length, 1);
    const cases = [
      ["no token", "/api/runs", { Host: host }],
      ["no token, the page", "/", { Host: host }],
      ["a wrong token", `/api/runs?token=${"0".repeat(32)}`, { Host: host }],
      ["a wrong token in the header", "/api/runs", { Host: host, "X-Kestrom-Token": "x" }],
      ["a foreign Host", `/api/runs?token=${server.token}`, { Host: `evil.example:${server.port}` }],
      ["a foreign Origin", `/api/runs?token=${server.token}`, { Host: host, Origin: "http://evil.example" }],
    ];
    for (const [what, path, headers] of cases) {
      const r = await get(server.port, path, headers);
      assert.equal(r.status, 403, what);
      assert.match(r.body, /^refused: /, what);
    }
  } finally {
    await stop(server);
  }
});

test("the default run's page shows every node, module, stream and link of the scenario", async () => {
  const want = scenarioParts(join(root, "scenarios/gprs/default.toml"));
  assert.ok(want.node.length >= 4 && want.module.length >= 10 && want.stream.length >= 7 && want.link.length >= 6);
  const v = await openView(file("default.db"));
  const shown = async (attr) => (await v.page.$$eval(`[${attr}]`, (es, a) => es.map((e) => e.getAttribute(a)), attr)).sort();
  assert.deepEqual(await shown("data-node"), [...want.node].sort());
  assert.deepEqual(await shown("data-module"), [...want.module].sort());
  assert.deepEqual((await shown("data-stream")).map((s) => s.replace(/\s/g, "")), [...want.stream].sort());
  assert.deepEqual(await shown("data-link"), [...want.link].sort());
  // A module's attributes as the run had them.
  await v.page.click('[data-module="attach_src"]');
  const details = await v.page.textContent("#details");
  assert.match(details, /Packet Interarrival Time\s*exponential \(2\)/);
  // Run facts: the outcome and fingerprint that the result file holds.
  const summary = run(["results", "summary", file("default.db")]);
  await v.page.click('#tabs button[data-view="facts"]');
  const fingerprint = await v.page.textContent("#fact-fingerprint");
  assert.match(fingerprint, /^[0-9a-f]{16}$/);
  assert.ok(summary.includes(fingerprint), "the summary names the same fingerprint");
  assert.equal(await v.page.textContent("#fact-outcome"), "success");
  // Without a journal the ladder says how to get one.
  assert.match(await v.page.textContent("#ladder"), /run with --journal to see messages/);
  await close(v);
});

test("a plotted vector's first and last points are those kestrom export gives", async () => {
  const dir = file("csv");
  run(["export", file("default.db"), "--csv", dir]);
  const name = "gn [sgsn_node -> ggsn_node] queueing delay (sec)";
  const rows = await csvRows(join(dir, "statistics.csv"), name);
  const head = rows[0];
  const col = (n) => head.indexOf(n);
  const samples = rows.filter((r) => r[col("statistic")] === name && r[col("kind")] === "sample");
  assert.ok(samples.length > 1000, "the export holds the vector's samples");
  const first = samples[0].slice(col("time"), col("time") + 3);
  const last = samples[samples.length - 1].slice(col("time"), col("time") + 3);
  const v = await openView(file("default.db"));
  await v.page.click('#tabs button[data-view="stats"]');
  await v.page.locator("#stat-list label", { hasText: name }).locator("input").check();
  await v.page.waitForSelector("#plot[data-points]");
  const [points] = JSON.parse(await v.page.getAttribute("#plot", "data-points"));
  assert.deepEqual(points.first, [Number(first[0]), Number(first[2])]);
  assert.deepEqual(points.last, [Number(last[0]), Number(last[2])]);
  assert.equal(points.total, samples.length);
  assert.ok(points.shown <= 4000, "a long vector is thinned for the plot");
  await close(v);
});

test("the study page shows the means and intervals of kestrom results summary", async () => {
  const db = file("attach-load.db");
  run(["run", join(root, "scenarios/gprs/attach-load.toml"), "-j", "4", "--out", db, "--no-progress"]);
  const label = "Num of Attach Request Received";
  // The summary's line for the statistic at each point.
  const want = new Map();
  let point = null;
  for (const line of run(["results", "summary", db]).split("\n")) {
    if (/^\S.*=/.test(line)) point = line.trim();
    const m = line.match(/^\s+(.+?)\s{2,}(\d+)\s+(\S+)\s+(\S+)\s*$/);
    if (point && m && m[1] === label) want.set(point, { n: m[2], mean: m[3], hw: m[4] });
  }
  assert.ok(want.size >= 2, "the summary has the statistic at several points");
  const v = await openView(db);
  await v.page.click('#tabs button[data-view="study"]');
  await v.page.waitForSelector("#study-table");
  await v.page.selectOption("#study-stat", { label });
  const got = await v.page.$$eval("#study-table tr", (trs) => trs.slice(1).map((tr) => [...tr.children].map((td) => td.textContent)));
  assert.equal(got.length, want.size);
  for (const [p, , n, mean, hw] of got) {
    assert.deepEqual({ n, mean, hw }, want.get(p), p);
  }
  // The mean against the axis, with an error bar per point; a click on a
  // run opens it.
  assert.equal(await v.page.locator("#study-chart circle").count(), want.size);
  await v.page.click("#study-runs tr.run-row >> nth=3");
  await v.page.waitForFunction(() => document.querySelector("#view-topology.on"));
  assert.equal(await v.page.inputValue("#run-select"), await v.page.getAttribute("#study-runs tr.run-row >> nth=3", "data-run"));
  await close(v);
});

test("the satellite example shows the ground stations, the track, and the link blocked after the pass", async () => {
  const db = file("sat.db");
  run(["run", join(root, "scenarios/radio/satellite-backhaul.toml"), "--out", db, "--no-progress"]);
  const v = await openView(db);
  for (const n of ["west", "east", "sat"]) assert.equal(await v.page.locator(`[data-node="${n}"]`).count(), 1, n);
  assert.equal(await v.page.locator('[data-track="sat"]').count(), 1);
  assert.equal(await v.page.locator('[data-horizon="sat"]').count(), 1);
  const state = async (t) => {
    await v.page.evaluate((x) => window.inspector.setTime(x), t);
    return v.page.getAttribute('[data-radio-path="backhaul:sat->west"]', "data-state");
  };
  // West sees the satellite from about 543 s to 1171 s; east from 1829 s.
  assert.equal(await state(300), "blocked");
  assert.equal(await state(900), "in sight");
  assert.equal(await state(1300), "blocked");
  assert.equal(await v.page.getAttribute('[data-radio-path="backhaul:west->east"]', "data-state"), "blocked");
  assert.equal(await state(2100), "blocked");
  assert.equal(await v.page.getAttribute('[data-radio-path="backhaul:sat->east"]', "data-state"), "in sight");
  await close(v);
});

test("the ladder of one subscriber shows the journal's messages in order, and a message's fields", async () => {
  const db = file("journal.db");
  run(["run", "--journal", "--duration", "120", "--out", db, "--no-progress"]);
  // The subscriber's packets as `kestrom journal --imsi` lists them, their
  // entries as `kestrom export --journal` writes them.
  const packets = new Set(run(["journal", db, "--imsi", "3"]).split("\n").map((l) => (l.match(/ pk (\d+)/) || [])[1]).filter(Boolean).map(Number));
  const exported = file("journal.json");
  run(["export", db, "--journal", exported]);
  const entries = JSON.parse(readFileSync(exported, "utf8")).filter((e) => packets.has(e.packet));
  // A message: a packet sent by one module and arriving at another.
  const want = [];
  entries.forEach((e, i) => {
    if (e.kind !== "send") return;
    const arrive = entries.slice(i + 1).find((x) => x.packet === e.packet && (x.kind === "arrive" || x.kind === "send"));
    if (arrive && arrive.kind === "arrive" && arrive.module !== e.module) want.push(e);
  });
  assert.ok(want.length > 10, "the subscriber has messages");
  assert.ok(want.some((e) => e.format === "attachAccept") && want.some((e) => e.format === "GetInternalHLRInfoRequest"));
  const v = await openView(db);
  await v.page.click('#tabs button[data-view="ladder"]');
  await v.page.waitForSelector("#ladder-chart .msg");
  await v.page.fill("#ladder-subscriber", "3");
  await v.page.click("#ladder-go");
  await v.page.waitForFunction(() => (document.querySelector("#ladder-chart").dataset.query || "").includes('"subscriber":"3"'), null, { timeout: kWait });
  const rows = await v.page.$$eval("#ladder-chart .msg", (gs) => gs.map((g) => [Number(g.dataset.time), g.dataset.format, Number(g.dataset.packet)]));
  assert.deepEqual(rows, want.map((e) => [e.time, e.format, e.packet]));
  // Each row's time as the page prints it, in order.
  const times = rows.map((r) => r[0]);
  assert.deepEqual(times, [...times].sort((a, b) => a - b));
  const pick = want.findIndex((e) => e.format === "GetInternalHLRInfoResponse");
  await v.page.click(`#ladder-chart .msg >> nth=${pick}`);
  const fields = await v.page.$$eval("#ladder-fields tr", (trs) => Object.fromEntries(trs.map((tr) => [tr.children[0].textContent, tr.children[1].textContent])));
  const expected = Object.fromEntries(Object.entries(want[pick].fields).map(([k, x]) => [k, x === null ? "-" : String(x)]));
  assert.deepEqual(fields, expected);
  assert.equal(fields.imsi, "3");
  // The timeline moved to it.
  assert.equal(await v.page.evaluate(() => window.inspector.t), want[pick].time);
  await close(v);
});

test("a live run's page gains samples as the run goes", async () => {
  const db = file("live.db");
  const server = await serve(["run", "--view", "--duration", "200h", "--out", db, "--no-progress"]);
  const page = await chrome.newPage({ viewport: { width: 1400, height: 860 } });
  page.setDefaultTimeout(kWait);
  try {
    await page.goto(server.url);
    await page.waitForSelector("body[data-ready]", { timeout: kWait });
    assert.match(await page.textContent("#live"), /live/);
    await page.click('#tabs button[data-view="stats"]');
    await page.locator("#stat-list label", { hasText: "Attach Process Time" }).locator("input").check();
    const total = async () => JSON.parse((await page.getAttribute("#plot", "data-points")) || "[{}]")[0].total || 0;
    await page.waitForFunction(() => document.querySelector("#plot[data-points]"));
    const before = await total();
    await page.waitForFunction((n) => {
      const p = document.querySelector("#plot[data-points]");
      return p && JSON.parse(p.dataset.points)[0].total > n;
    }, before, { timeout: kWait });
    assert.ok((await total()) > before);
  } finally {
    await page.close();
    await stop(server);
  }
});
