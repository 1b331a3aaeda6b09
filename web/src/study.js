// A study's file: its runs with their axis values and outcomes (a click
// opens one), each point's mean of a statistic with its 95% interval, drawn
// against an axis, and two groups compared as `kestrom compare` does.
import { el, g6, svg, table } from "./util.js";

export class Study {
  constructor(root, app) {
    this.root = root;
    this.app = app;
  }

  async load(runs) {
    this.root.replaceChildren();
    if (runs.runs.length < 2) {
      this.root.append(el("p", { class: "hint", id: "no-study" }, "This file holds one run, not a study: run a scenario with a [study] table to compare its points here."));
      return;
    }
    let study;
    try {
      study = await this.app.json("study", {});
    } catch (e) {
      this.app.problem(e.message);
      return;
    }
    this.study = study;
    const axes = study.axes;
    this.root.append(el("p", {}, study.outcomes));
    const labels = [...new Set(study.points.flatMap((p) => p.stats.map((s) => s.label)))];
    const statSel = el("select", { id: "study-stat" }, labels.map((l) => el("option", { value: l }, l)));
    const axisSel = el("select", { id: "study-axis" }, axes.map((a) => el("option", { value: a }, a)));
    const chart = el("div", { id: "study-chart" });
    const points = el("div", { id: "study-points" });
    const redraw = () => {
      this.drawPoints(points, statSel.value);
      this.drawChart(chart, statSel.value, axisSel.value);
    };
    statSel.addEventListener("change", redraw);
    axisSel.addEventListener("change", redraw);
    this.root.append(el("div", { class: "cards" }, el("label", {}, "statistic ", statSel), el("label", {}, "against ", axisSel)), chart, points);
    redraw();
    this.compareForm(study);
    const runRows = runs.runs.map((r) => {
      const tr = el("tr", { class: "run-row", "data-run": r.id, onclick: () => this.app.openRun(r.id) }, el("td", {}, String(r.id)), el("td", {}, r.name), axes.map((a) => el("td", {}, r.axes[a] ?? "")), el("td", {}, String(r.repetition)), el("td", { class: r.exitCode === 0 ? "ok" : "bad" }, r.outcome || "no outcome"));
      return tr;
    });
    this.root.append(el("h3", {}, "runs (click one to open it)"), el("table", { id: "study-runs" }, el("tr", {}, ["id", "name", ...axes, "repetition", "outcome"].map((h) => el("th", {}, h))), runRows));
  }

  drawPoints(root, label) {
    const rows = this.study.points.map((p) => {
      const s = p.stats.find((x) => x.label === label);
      return [p.point, String(p.runs), s ? String(s.n) : "0", s ? s.meanText : "-", s ? s.halfWidthText : "-"];
    });
    root.replaceChildren(el("h3", {}, `${label}: each point's mean over its replications (of each run's value by the statistic's kind, as kestrom results summary takes it), with its 95% confidence interval (Student t)`), table(["point", "runs", "n", "mean", "95% ci ±"], rows, [1, 2, 3, 4]));
    root.querySelector("table").id = "study-table";
  }

  drawChart(root, label, axis) {
    const W = 720;
    const H = 300;
    const pts = [];
    for (const p of this.study.points) {
      const s = p.stats.find((x) => x.label === label);
      const x = Number(p.axes[axis]);
      if (s && s.mean !== null && Number.isFinite(x)) pts.push({ x, m: s.mean, h: s.halfWidth ?? 0, point: p.point });
    }
    root.replaceChildren();
    if (pts.length === 0) {
      root.append(el("p", { class: "hint" }, `no numeric values of ${axis} with ${label}`));
      return;
    }
    const xs = pts.map((p) => p.x);
    const lo = Math.min(...pts.map((p) => p.m - p.h));
    const hi = Math.max(...pts.map((p) => p.m + p.h));
    const logX = Math.min(...xs) > 0 && Math.max(...xs) / Math.min(...xs) > 20;
    const fx = (x) => (logX ? Math.log10(x) : x);
    const x0 = Math.min(...xs.map(fx));
    const x1 = Math.max(...xs.map(fx));
    const sx = (x) => 60 + ((fx(x) - x0) / (x1 - x0 || 1)) * (W - 90);
    const sy = (y) => H - 30 - ((y - lo) / (hi - lo || 1)) * (H - 60);
    const g = svg("svg", { width: W, height: H, class: "study-plot" });
    g.append(svg("line", { x1: 60, y1: H - 30, x2: W - 20, y2: H - 30, stroke: "#999" }), svg("line", { x1: 60, y1: 20, x2: 60, y2: H - 30, stroke: "#999" }));
    g.append(svg("text", { x: W / 2, y: H - 5, "text-anchor": "middle" }, axis + (logX ? " (log)" : "")));
    g.append(svg("text", { x: 4, y: 14 }, label));
    for (const v of [lo, (lo + hi) / 2, hi]) g.append(svg("text", { x: 56, y: sy(v) + 4, "text-anchor": "end", "font-size": 10 }, g6(v)));
    pts.sort((a, b) => a.x - b.x);
    g.append(svg("polyline", { points: pts.map((p) => `${sx(p.x)},${sy(p.m)}`).join(" "), fill: "none", stroke: "#2764c4" }));
    for (const p of pts) {
      g.append(svg("line", { x1: sx(p.x), x2: sx(p.x), y1: sy(p.m - p.h), y2: sy(p.m + p.h), stroke: "#2764c4" }));
      g.append(svg("circle", { cx: sx(p.x), cy: sy(p.m), r: 3.5, fill: "#2764c4" }, svg("title", {}, `${p.point}: ${g6(p.m)} ± ${g6(p.h)}`)));
      g.append(svg("text", { x: sx(p.x), y: H - 16, "text-anchor": "middle", "font-size": 10 }, g6(p.x)));
    }
    root.append(g);
  }

  compareForm(study) {
    const opts = study.points.map((p) => el("option", { value: Object.entries(p.axes).map(([k, v]) => `${k}=${v}`).join(",") }, p.point));
    const a = el("select", { id: "cmp-a" }, opts.map((o) => o.cloneNode(true)));
    const b = el("select", { id: "cmp-b" }, opts.map((o) => o.cloneNode(true)));
    if (b.options.length > 1) b.selectedIndex = 1;
    const out = el("div", { id: "cmp-out" });
    const go = async () => {
      try {
        const c = await this.app.json("compare", { a: a.value, b: b.value });
        out.replaceChildren(
          el("p", {}, `A: ${c.a} (${c.runsA} runs); B: ${c.b} (${c.runsB} runs); ${c.paired ? "paired t test (common random numbers)" : "Welch's t test"}`),
          table(["statistic", "n", "mean A", "mean B", "B - A", "95% ci ±", "p", ""], c.stats.map((s) => [s.label, s.na === s.nb ? String(s.na) : `${s.na}/${s.nb}`, g6(s.meanA), g6(s.meanB), g6(s.diff), g6(s.halfWidth), s.p === null ? "-" : s.p < 1e-4 ? "<1e-4" : s.p.toFixed(4), s.significant ? "*" : ""]), [1, 2, 3, 4, 5, 6]),
          el("p", { class: "note" }, `*: significant at the 5% level after Holm's correction for the ${c.tested} statistics tested`),
        );
      } catch (e) {
        out.replaceChildren(el("p", { class: "bad" }, e.message));
      }
    };
    this.root.append(el("h3", {}, "compare two groups"), el("div", { class: "cards" }, el("label", {}, "A ", a), el("label", {}, "B ", b), el("button", { onclick: go, id: "cmp-go" }, "compare")), out);
  }
}
