// The inspector's page: one result file, its runs, and the views of the
// chosen run. Everything it shows comes from the server that served it.
import { ApiError, getJson, getSamples, initialRun } from "./api.js";
import { showFacts } from "./facts.js";
import { Ladder, NO_JOURNAL } from "./ladder.js";
import { Stats } from "./stats.js";
import { Study } from "./study.js";
import { Packets } from "./packets.js";
import { Topology } from "./topology.js";
import { seconds } from "./util.js";

const $ = (id) => document.getElementById(id);

class App {
  constructor() {
    this.runId = initialRun();
    this.topology = new Topology($("topo"), $("details"), this);
    this.topology.packets = new Packets($("packets"), this.topology, this);
    this.stats = new Stats($("stats"), this);
    this.study = new Study($("study"), this);
    this.ladder = new Ladder($("ladder"), this);
    this.playing = false;
    this.speed = 60;
    this.t = 0;
    for (const b of document.querySelectorAll("#tabs button")) b.addEventListener("click", () => this.tab(b.dataset.view));
    $("run-select").addEventListener("change", (e) => this.openRun(e.target.value));
    $("play").addEventListener("click", () => this.play(!this.playing));
    $("speed").addEventListener("change", (e) => (this.speed = Number(e.target.value)));
    $("scrub").addEventListener("input", (e) => this.setTime(Number(e.target.value)));
    window.addEventListener("resize", () => this.topo && this.topology.load(this.topo, this.run));
  }

  problem(text) {
    const p = $("problem");
    p.hidden = !text;
    p.textContent = text || "";
  }

  tab(view) {
    for (const b of document.querySelectorAll("#tabs button")) b.classList.toggle("on", b.dataset.view === view);
    for (const s of document.querySelectorAll(".view")) s.classList.toggle("on", s.id === `view-${view}`);
    if (view === "stats" && this.stats.run) this.stats.redraw();
  }

  json(name, query) {
    return getJson(name, { run: this.runId, ...query });
  }

  samples(stat, from, to, max) {
    return getSamples(this.runId, stat, from, to, max);
  }

  async start() {
    try {
      this.session = await getJson("session", {});
      $("file").textContent = this.session.file;
      await this.loadRuns();
    } catch (e) {
      this.fail(e);
      // A run that is about to write its file: try again.
      if (this.session && this.session.live) setTimeout(() => this.start(), 1000);
      return;
    }
    if (this.session.live) this.follow();
  }

  fail(e) {
    if (e instanceof ApiError && e.status === 410 && this.session && this.session.live) {
      this.problem("waiting for the run to write its result file…");
    } else {
      this.problem(e.message);
    }
  }

  async loadRuns() {
    this.runs = await getJson("runs", {});
    const sel = $("run-select");
    sel.replaceChildren(...this.runs.runs.map((r) => new Option(`${r.id}: ${r.name}${r.point ? ` (${r.point})` : ""}`, String(r.id))));
    if (!this.runId && this.runs.runs.length) this.runId = String(this.runs.runs[0].id);
    sel.value = this.runId;
    await this.study.load(this.runs);
    await this.openRun(this.runId, true);
    if (this.runs.runs.length > 1 && !new URLSearchParams(location.search).get("run")) this.tab("study");
  }

  async openRun(id, first) {
    this.runId = String(id);
    $("run-select").value = this.runId;
    this.problem("");
    try {
      const [run, topo, journal] = await Promise.all([this.json("run"), this.json("topology"), this.json("journal", { limit: 1 })]);
      this.run = run;
      this.topo = topo;
      this.journal = journal;
    } catch (e) {
      this.fail(e);
      return;
    }
    this.end = (this.run.live ? Number(this.run.recordedUntil) : Number(this.run.simTime)) || Number(this.run.fields.duration) || 1;
    $("scrub").max = this.end;
    this.topology.packets.setJournal(this.journal);
    this.topology.load(this.topo, this.run);
    this.stats.load(this.run);
    showFacts($("facts"), this.run);
    await this.ladder.load(this.run, this.journal);
    $("anim-note").textContent = this.journal.present ? "" : `packets: ${NO_JOURNAL}`;
    $("live").textContent = this.run.live ? `live: recorded up to ${seconds(Number(this.run.recordedUntil) || 0)}` : "";
    this.setTime(first ? 0 : this.t);
    if (!first) this.tab("topology");
    document.body.dataset.ready = this.runId;
    // For the benchmark's reading of the performance timeline.
    if (first) performance.mark("kestrom-run-drawn");
  }

  setTime(t) {
    this.t = Math.max(0, Math.min(this.end || 0, t));
    $("scrub").value = this.t;
    $("now").textContent = `t = ${seconds(this.t)} of ${seconds(this.end || 0)}`;
    this.topology.setTime(this.t);
    if (this.journal && this.journal.present) $("anim-note").textContent = `${this.topology.packets.inFlight} packets on their way`;
  }

  play(on) {
    this.playing = on;
    $("play").innerHTML = on ? "&#10074;&#10074;" : "&#9654;";
    if (!on) return;
    if (this.t >= this.end) this.setTime(0);
    let last = performance.now();
    const step = (now) => {
      if (!this.playing) return;
      const dt = (now - last) / 1000;
      last = now;
      this.setTime(this.t + dt * this.speed);
      if (this.t >= this.end) {
        this.play(false);
        return;
      }
      requestAnimationFrame(step);
    };
    requestAnimationFrame(step);
  }

  // A run going on in the server's process: its facts and plots again
  // every second, until it ends.
  follow() {
    const tick = async () => {
      try {
        const s = await getJson("session", {});
        const run = await this.json("run");
        this.run = run;
        const until = Number(run.recordedUntil) || 0;
        if (run.live) {
          this.end = Math.max(until, 1);
          $("scrub").max = this.end;
          $("live").textContent = `live: recorded up to ${seconds(until)}`;
          this.stats.run = run;
          if (this.stats.chosen.length) await this.stats.redraw();
          showFacts($("facts"), run);
        }
        this.problem("");
        if (!s.live || !run.live) {
          $("live").textContent = "";
          await this.openRun(this.runId, true);
          return;
        }
      } catch (e) {
        this.fail(e);
      }
      setTimeout(tick, 1000);
    };
    setTimeout(tick, 1000);
  }

  plot(id) {
    this.stats.add(id);
    this.tab("stats");
  }
}

const app = new App();
window.inspector = app;
app.start();
