// Screenshots of each view, for the README and for looking at:
//   node web/test/shoot.mjs OUTDIR   (`make docs` runs it into docs/img;
//   KESTROM names the runner; the runs go to a scratch folder, removed after)
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { basename, join } from "node:path";
import { browser, run, serve, stop } from "./harness.mjs";

const out = process.argv[2] || "shots";
mkdirSync(out, { recursive: true });
const work = mkdtempSync(join(process.env.SCRATCH || tmpdir(), "kestrom-shots-"));
const root = new URL("../..", import.meta.url).pathname;
const files = {
  default: join(work, "default.db"),
  sat: join(work, "sat.db"),
  study: join(work, "attach-load.db"),
  busy: join(work, "busy.db"),
};
run(["run", "--journal", "--out", files.default, "--no-progress"]);
run(["run", join(root, "scenarios/radio/satellite-backhaul.toml"), "--out", files.sat, "--no-progress"]);
// User data at 1,000 a second over a link of 1 s delay: packets to see.
run(["run", "--journal", "--duration", "30", "--set", "gb_data.delay=1", "--set", "user_data_src.Packet Interarrival Time=exponential (0.001)", "--out", files.busy, "--no-progress"]);
run(["run", join(root, "scenarios/gprs/attach-load.toml"), "-j", "4", "--out", files.study, "--no-progress"]);

const b = await browser();
let page;
async function open(file) {
  // Named as a user would, from the folder it is in.
  const s = await serve(["view", basename(file)], work);
  if (page) await page.close();
  page = await b.newPage({ viewport: { width: 1400, height: 860 } });
  await page.goto(s.url);
  await page.waitForSelector("body[data-ready]");
  return s;
}
const tab = (v) => page.click(`#tabs button[data-view="${v}"]`);
const shot = (name) => page.screenshot({ path: join(out, `inspector-${name}.png`) });

let s = await open(files.default);
await page.evaluate(() => window.inspector.setTime(1000));
await page.waitForTimeout(1500);
await page.evaluate(() => window.inspector.setTime(1000.004));
await page.evaluate(() => window.inspector.topology.show("link", window.inspector.topo.links.find((l) => l.name === "gb_data")));
await shot("topology");
await tab("stats");
for (const label of ["Attach Process Time", "gn [sgsn_node -> ggsn_node] queue length (packets)"]) {
  await page.locator("#stat-list label", { hasText: label }).first().locator("input").check();
}
await page.waitForSelector("#plot canvas");
await shot("statistics");
await tab("facts");
await shot("facts");
await tab("ladder");
await page.waitForSelector("#ladder-chart .msg");
await page.fill("#ladder-subscriber", "3");
await page.fill("#ladder-to", "600");
await page.click("#ladder-go");
await page.waitForFunction(() => (document.querySelector("#ladder-chart").dataset.query || "").includes('"subscriber":"3"'));
await page.click('#ladder-chart .msg[data-format="GetInternalHLRInfoResponse"] >> nth=0');
await shot("ladder");
await stop(s);

s = await open(files.busy);
await page.evaluate(() => window.inspector.setTime(12));
await page.waitForTimeout(2000);
await page.evaluate(() => window.inspector.setTime(12.3));
await shot("packets");
await stop(s);

s = await open(files.sat);
await page.evaluate(() => window.inspector.setTime(700));
await page.click('[data-node="sat"] rect.box');
await shot("satellite");
await stop(s);

s = await open(files.study);
await page.waitForSelector("#study-table");
await page.selectOption("#study-stat", { label: "Num of Attach Request Received" });
await page.click("#cmp-go");
await page.waitForSelector("#cmp-out table");
await shot("study");
await stop(s);
await b.close();
rmSync(work, { recursive: true, force: true });
console.log(`screenshots in ${out}`);
