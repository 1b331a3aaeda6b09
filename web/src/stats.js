// Statistics: any vector, bucket series or histogram of the run, several
// on one time axis, zoomed by dragging (the zoomed window is fetched again
// at full detail), and the end-of-run summary of each.
import uPlot from "uplot";
import { el, g6, table } from "./util.js";

const COLOURS = ["#2764c4", "#d03a3a", "#1f9d55", "#e07b00", "#7a55c9", "#008b8b", "#8a6d3b"];

export class Stats {
  constructor(root, app) {
    this.root = root;
    this.app = app;
    this.chosen = [];
    this.plot = null;
  }

  load(run) {
    this.run = run;
    this.chosen = [];
    this.window = null;
    this.root.replaceChildren();
    const filter = el("input", { type: "search", placeholder: "filter statistics", id: "stat-filter" });
    this.list = el("div", { id: "stat-list" });
    this.plots = el("div", { id: "plots" });
    this.summary = el("div", { id: "stat-summary" });
    this.root.append(el("div", { class: "pick" }, el("div", {}, filter, this.list), el("div", { style: "flex:1;min-width:0" }, this.plots, this.summary)));
    const fill = () => {
      const q = filter.value.toLowerCase();
      this.list.replaceChildren(
        ...run.statistics
          .filter((s) => s.label.toLowerCase().includes(q))
          .map((s) =>
            el(
              "label",
              { title: s.description || s.label },
              el("input", { type: "checkbox", "data-stat": s.id, ...(this.chosen.includes(s.id) ? { checked: "" } : {}), onchange: (e) => this.toggle(s.id, e.target.checked) }),
              ` ${s.label} `,
              el("span", { class: "note" }, s.recording === "all" ? `${s.count}` : s.recording),
            ),
          ),
      );
    };
    filter.addEventListener("input", fill);
    fill();
    this.redraw();
  }

  toggle(id, on) {
    if (on && !this.chosen.includes(id)) this.chosen.push(id);
    if (!on) this.chosen = this.chosen.filter((x) => x !== id);
    for (const c of this.list.querySelectorAll(`input[data-stat="${id}"]`)) c.checked = on;
    this.redraw();
  }

  add(id) {
    this.toggle(id, true);
  }

  stat(id) {
    return this.run.statistics.find((s) => s.id === id);
  }

  // The chosen statistics' series over the window, merged onto one axis.
  async series(from, to) {
    const out = [];
    for (const id of this.chosen) {
      const s = this.stat(id);
      if (s.recording === "all") {
        const d = await this.app.samples(id, from, to, 4000);
        out.push({ s, t: d.t, v: d.v, total: d.total, steps: s.kind === "state" });
      } else if (s.recording.startsWith("buckets")) {
        const b = await this.app.json("buckets", { stat: id });
        const t = [];
        const v = [];
        for (const r of b.rows) {
          if (from !== null && r[0] < from) continue;
          if (to !== null && r[0] > to) continue;
          t.push(r[0]);
          v.push(r[1] ? r[2] / r[1] : null);
        }
        out.push({ s, t, v, total: t.length, steps: true, buckets: true });
      }
    }
    return out;
  }

  async redraw() {
    const seq = (this.seq = (this.seq || 0) + 1);
    if (this.plot) {
      this.plot.destroy();
      this.plot = null;
    }
    this.plots.replaceChildren();
    if (this.chosen.length === 0) {
      this.plots.append(el("p", { class: "hint" }, "Tick statistics on the left to plot them on one time axis; drag across the plot to zoom, double-click to zoom out."));
      this.summary.replaceChildren();
      return;
    }
    const from = this.window ? this.window[0] : null;
    const to = this.window ? this.window[1] : null;
    let ser;
    try {
      ser = await this.series(from, to);
    } catch (e) {
      this.app.problem(e.message);
      return;
    }
    if (seq !== this.seq) return;
    const times = [...new Set(ser.flatMap((x) => Array.from(x.t)))].sort((a, b) => a - b);
    const index = new Map(times.map((t, i) => [t, i]));
    const data = [Float64Array.from(times)];
    for (const x of ser) {
      const col = new Array(times.length).fill(null);
      for (let i = 0; i < x.t.length; i++) col[index.get(x.t[i])] = x.v[i];
      data.push(col);
    }
    const width = Math.max(400, this.plots.clientWidth - 12);
    const opts = {
      width,
      height: 360,
      scales: { x: { time: false } },
      axes: [{ label: "simulated time (s)" }, {}],
      series: [
        { label: "t (s)", value: (u, v) => (v === null ? "-" : g6(v)) },
        ...ser.map((x, i) => ({
          label: x.s.label + (x.buckets ? " (bucket means)" : ""),
          stroke: COLOURS[i % COLOURS.length],
          spanGaps: true,
          points: { show: x.t.length < 300 },
          paths: x.steps ? uPlot.paths.stepped({ align: 1 }) : undefined,
          value: (u, v) => (v === null ? "-" : g6(v)),
        })),
      ],
      cursor: { drag: { x: true, y: false } },
      hooks: {
        setSelect: [
          (u) => {
            if (u.select.width < 3) return;
            const a = u.posToVal(u.select.left, "x");
            const b = u.posToVal(u.select.left + u.select.width, "x");
            this.window = [a, b];
            this.redraw();
          },
        ],
      },
    };
    const holder = el("div", { id: "plot", "data-series": ser.map((x) => x.s.id).join(",") });
    this.plots.append(holder);
    this.plot = new uPlot(opts, data, holder);
    holder.addEventListener("dblclick", () => {
      this.window = null;
      this.redraw();
    });
    // The plotted points, for whoever checks them against an export.
    holder.dataset.points = JSON.stringify(ser.map((x) => ({ id: x.s.id, first: [x.t[0], x.v[0]], last: [x.t[x.t.length - 1], x.v[x.v.length - 1]], shown: x.t.length, total: x.total })));
    this.plots.append(el("p", { class: "note" }, ser.map((x) => `${x.s.label}: ${x.t.length} of ${x.total} samples drawn`).join("; ") + (this.window ? ` — window ${g6(this.window[0])} to ${g6(this.window[1])} s` : "")));
    await this.histograms(ser.map((x) => x.s));
    this.summaryTable();
  }

  async histograms(stats) {
    for (const s of stats) {
      if (!s.histogram) continue;
      let h;
      try {
        h = await this.app.json("histogram", { stat: s.id });
      } catch (e) {
        continue;
      }
      if (h.bins.length < 2) continue;
      const x = h.bins.map((b) => b[0]);
      const y = h.bins.map((b) => b[1]);
      const holder = el("div", { class: "hist", "data-hist": s.id });
      this.plots.append(el("h3", {}, `histogram: ${s.label}`), holder);
      new uPlot(
        {
          width: Math.max(400, this.plots.clientWidth - 12),
          height: 200,
          scales: { x: { time: false } },
          series: [{ label: "value" }, { label: "count", stroke: "#2764c4", fill: "rgba(39,100,196,0.2)", paths: uPlot.paths.stepped({ align: 1 }) }],
        },
        [x, y],
        holder,
      );
    }
  }

  summaryTable() {
    const rows = this.chosen.map((id) => {
      const s = this.stat(id);
      return [s.label, String(s.count), g6(s.mean), g6(s.stddev), g6(s.min), g6(s.max), g6(s.last), g6(s.timeAverage), g6(s.sumPerSecond)];
    });
    this.summary.replaceChildren(el("h3", {}, "summary at the end of the run"), table(["statistic", "count", "mean", "stddev", "min", "max", "last", "time avg", "sum/s"], rows, [1, 2, 3, 4, 5, 6, 7, 8]));
  }
}
