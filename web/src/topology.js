// The network: nodes at their positions (a map for positions on the earth,
// with satellites' tracks and horizons; x/y; or laid out by forces), the
// modules inside them, and the streams, links and radio channels between
// them, coloured by utilisation, loss or line of sight at the timeline's
// moment. A click shows the object's attributes and statistics.
import { forceCollide, forceLink, forceManyBody, forceSimulation, forceX, forceY } from "d3-force";
import { geoCircle, geoEquirectangular, geoGraticule10, geoPath } from "d3-geo";
import { feature } from "topojson-client";
import land110 from "world-atlas/land-110m.json";
import { horizonDegrees, inSight, positionAt } from "./geo.js";
import { el, g6, statOwner, svg, table } from "./util.js";

const MW = 96; // a module's box
const MH = 26;
const GAP = 6;
const HEAD = 18; // a node's title

const land = feature(land110, land110.objects.land);

function nodeSize(n) {
  const cols = Math.max(1, Math.min(3, n.modules.length));
  const rows = Math.max(1, Math.ceil(n.modules.length / cols));
  return { w: cols * (MW + GAP) + GAP, h: HEAD + rows * (MH + GAP) + GAP, cols };
}

function utilisationColour(u) {
  if (u === null || u === undefined || Number.isNaN(u)) return "#8793a0";
  const x = Math.max(0, Math.min(1, u));
  // green, to amber, to red
  const r = Math.round(x < 0.5 ? 60 + 390 * x : 255);
  const g = Math.round(x < 0.5 ? 170 : 170 - 260 * (x - 0.5));
  return `rgb(${Math.min(255, r)},${Math.max(40, g)},60)`;
}

// The control point of a quadratic curve from a to b bent by `bend`, and
// the curve's middle.
function control(a, b, bend) {
  const dx = b[0] - a[0];
  const dy = b[1] - a[1];
  const len = Math.hypot(dx, dy) || 1;
  const k = bend * Math.min(80, len / 3);
  return [(a[0] + b[0]) / 2 - (dy / len) * k, (a[1] + b[1]) / 2 + (dx / len) * k];
}

function curveMid(a, b, bend) {
  const c = control(a, b, bend);
  return [0.25 * a[0] + 0.5 * c[0] + 0.25 * b[0], 0.25 * a[1] + 0.5 * c[1] + 0.25 * b[1]];
}

export class Topology {
  constructor(svgEl, details, app) {
    this.svg = svgEl;
    this.details = details;
    this.app = app;
    this.t = 0;
    this.queues = new Map(); // "link [a -> b]" -> {t, v} of its queue length
  }

  // The run's network and statistics.
  load(topo, run) {
    this.topo = topo;
    this.run = run;
    this.statById = new Map(run.statistics.map((s) => [s.id, s]));
    const nodes = new Map();
    for (const n of topo.nodes) nodes.set(n.name, { ...n, modules: [] });
    for (const m of topo.modules) {
      if (!nodes.has(m.node || "")) nodes.set(m.node || "", { name: m.node || "(no node)", modules: [], stats: [] });
      nodes.get(m.node || "").modules.push(m);
    }
    this.nodes = [...nodes.values()];
    this.moduleNode = new Map();
    for (const n of this.nodes) for (const m of n.modules) this.moduleNode.set(m.name, n);
    this.place();
    this.draw();
    this.loadQueues();
  }

  // Where each node's box goes, in the SVG's own units.
  place() {
    const W = this.svg.clientWidth || 1000;
    const H = this.svg.clientHeight || 600;
    this.W = W;
    this.H = H;
    const layout = this.topo.layout;
    for (const n of this.nodes) Object.assign(n, nodeSize(n));
    if (layout === "geo") {
      const pts = [];
      const end = this.run.fields.simTime ? Number(this.run.fields.simTime) : 0;
      for (const n of this.nodes) {
        if (n.position) pts.push([n.position.longitude, n.position.latitude]);
        if (n.trajectory) for (const w of n.trajectory) pts.push([w.longitude, w.latitude]);
      }
      const lons = pts.map((p) => p[0]);
      const lats = pts.map((p) => p[1]);
      const pad = 25;
      const box = {
        type: "MultiPoint",
        coordinates: [
          [Math.max(-180, Math.min(...lons) - pad), Math.max(-85, Math.min(...lats) - pad)],
          [Math.min(180, Math.max(...lons) + pad), Math.min(85, Math.max(...lats) + pad)],
        ],
      };
      this.projection = geoEquirectangular().fitExtent([[20, 20], [W - 20, H - 20]], box);
      this.end = end;
      for (const n of this.nodes) this.placeGeo(n, 0);
    } else {
      const xy = layout === "xy";
      let xs = this.nodes.map((n) => (n.attributes && n.attributes.geo_x) || 0);
      let ys = this.nodes.map((n) => (n.attributes && n.attributes.geo_y) || 0);
      const span = (a) => Math.max(...a) - Math.min(...a) || 1;
      const sx = (W - 260) / span(xs);
      const sy = (H - 200) / span(ys);
      const minX = Math.min(...xs);
      const maxY = Math.max(...ys);
      const sim = this.nodes.map((n, i) => ({
        n,
        x: xy ? 130 + (xs[i] - minX) * sx : W / 2 + 50 * Math.cos(i),
        y: xy ? 100 + (maxY - ys[i]) * sy : H / 2 + 50 * Math.sin(i),
      }));
      for (const s of sim) {
        s.tx = s.x;
        s.ty = s.y;
      }
      const index = new Map(sim.map((s) => [s.n.name, s]));
      const links = [];
      const join = (a, b) => {
        const na = this.moduleNode.get(a);
        const nb = this.moduleNode.get(b);
        if (na && nb && na !== nb) links.push({ source: index.get(na.name), target: index.get(nb.name) });
      };
      for (const l of this.topo.links) join(l.from.module, l.to.module);
      for (const s of this.topo.streams) join(s.from.module, s.to.module);
      const f = forceSimulation(sim)
        .force("collide", forceCollide((d) => Math.hypot(d.n.w, d.n.h) / 2 + 24))
        .stop();
      if (xy) {
        f.force("x", forceX((d) => d.tx).strength(0.3)).force("y", forceY((d) => d.ty).strength(0.3));
      } else {
        f.force("link", forceLink(links).distance(220))
          .force("charge", forceManyBody().strength(-600))
          .force("x", forceX(W / 2).strength(0.05))
          .force("y", forceY(H / 2).strength(0.05));
      }
      for (let i = 0; i < 300; i++) f.tick();
      // Into the view, whatever the forces did.
      const x0 = Math.min(...sim.map((s) => s.x - s.n.w / 2));
      const x1 = Math.max(...sim.map((s) => s.x + s.n.w / 2));
      const y0 = Math.min(...sim.map((s) => s.y - s.n.h / 2));
      const y1 = Math.max(...sim.map((s) => s.y + s.n.h / 2));
      const k = Math.min(1, (W - 40) / (x1 - x0 || 1), (H - 40) / (y1 - y0 || 1));
      for (const s of sim) {
        s.n.cx = 20 + (s.x - x0) * k + ((W - 40) - (x1 - x0) * k) / 2;
        s.n.cy = 20 + (s.y - y0) * k + ((H - 40) - (y1 - y0) * k) / 2;
      }
    }
  }

  placeGeo(n, t) {
    const p = positionAt(n, t);
    if (!p) {
      n.cx = 60;
      n.cy = 60;
      return;
    }
    const [x, y] = this.projection([p.longitude, p.latitude]);
    n.at = [x, y];
    n.cx = x;
    // Boxes of moving nodes above their point, of fixed ones below, so
    // that a pass over a station leaves both in sight.
    n.cy = n.trajectory ? y - n.h / 2 - 14 : y + n.h / 2 + 14;
  }

  modulePos(name) {
    const n = this.moduleNode.get(name);
    if (!n) return [0, 0];
    const i = n.modules.findIndex((m) => m.name === name);
    const c = i % n.cols;
    const r = Math.floor(i / n.cols);
    return [n.cx - n.w / 2 + GAP + c * (MW + GAP) + MW / 2, n.cy - n.h / 2 + HEAD + GAP + r * (MH + GAP) + MH / 2];
  }

  control(a, b, bend) {
    return control(a, b, bend);
  }

  stats(ids) {
    return (ids || []).map((id) => this.statById.get(id)).filter(Boolean);
  }

  // The highest time-average utilisation of a link's directions, and the
  // packets it dropped.
  linkLoad(l) {
    let u = null;
    let dropped = 0;
    for (const s of this.stats(l.stats)) {
      if (s.name.endsWith("] utilisation") && s.timeAverage !== null) u = Math.max(u ?? 0, s.timeAverage);
      if (s.name.endsWith("] packets dropped") && s.last) dropped += s.last;
    }
    return { u, dropped };
  }

  draw() {
    const root = this.svg;
    root.replaceChildren();
    root.setAttribute("viewBox", `0 0 ${this.W} ${this.H}`);
    root.onclick = (e) => {
      if (e.target === root || e.target.classList.contains("land") || e.target.classList.contains("graticule")) this.showNetwork();
    };
    this.layers = {};
    for (const name of ["map", "edges", "nodes", "streams", "moving"]) {
      this.layers[name] = svg("g", { class: name });
      root.append(this.layers[name]);
    }
    if (this.topo.layout === "geo") {
      const path = geoPath(this.projection);
      this.layers.map.append(svg("path", { class: "graticule", d: path(geoGraticule10()) }));
      this.layers.map.append(svg("path", { class: "land", d: path(land) }));
      for (const n of this.nodes) {
        if (!n.trajectory || n.trajectory.length < 2) continue;
        const w = n.trajectory;
        const pts = [];
        const t0 = w[0].time;
        const t1 = w[w.length - 1].time;
        for (let i = 0; i <= 200; i++) {
          const p = positionAt(n, t0 + ((t1 - t0) * i) / 200);
          pts.push(this.projection([p.longitude, p.latitude]));
        }
        this.layers.map.append(svg("path", { class: "track", "data-track": n.name, d: "M" + pts.map((p) => p.join(",")).join("L") }));
        n.horizon = svg("path", { class: "horizon", "data-horizon": n.name });
        this.layers.map.append(n.horizon);
      }
      this.path = path;
    }
    this.drawNodes();
    this.drawEdges();
    this.setTime(this.t);
  }

  drawNodes() {
    const g = this.layers.nodes;
    g.replaceChildren();
    for (const n of this.nodes) {
      const ng = svg("g", { class: "node", "data-node": n.name });
      n.g = ng;
      const box = svg("rect", { class: "box", width: n.w, height: n.h, rx: 6, onclick: () => this.show("node", n) });
      ng.append(box, svg("text", { class: "title", x: 6, y: 13 }, n.name));
      if (n.at) {
        const below = Boolean(n.trajectory);
        const y = below ? n.h + 14 : -14;
        ng.append(svg("line", { x1: n.w / 2, x2: n.w / 2, y1: below ? n.h : 0, y2: y, stroke: "#7d9cc9" }));
        ng.append(svg("circle", { class: "anchor", cx: n.w / 2, cy: y, r: 4, fill: "#2764c4" }));
      }
      n.modules.forEach((m, i) => {
        const c = i % n.cols;
        const r = Math.floor(i / n.cols);
        const mg = svg(
          "g",
          { class: "module", "data-module": m.name, transform: `translate(${GAP + c * (MW + GAP)},${HEAD + GAP + r * (MH + GAP)})`, onclick: (e) => { e.stopPropagation(); this.show("module", m); } },
          svg("rect", { width: MW, height: MH, rx: 3 }),
          svg("text", { x: 4, y: 11 }, m.name),
          svg("text", { x: 4, y: 22, fill: "#6a7480" }, m.model || ""),
        );
        ng.append(mg);
      });
      g.append(ng);
    }
    this.moveNodes();
  }

  moveNodes() {
    for (const n of this.nodes) n.g.setAttribute("transform", `translate(${n.cx - n.w / 2},${n.cy - n.h / 2})`);
  }

  drawEdges() {
    const g = this.layers.edges;
    g.replaceChildren();
    this.layers.streams.replaceChildren();
    this.edgeUpdates = [];
    // Links between the same two nodes bend apart.
    const pairs = new Map();
    const bendOf = new Map();
    for (const l of this.topo.links) {
      const a = this.moduleNode.get(l.from.module)?.name;
      const b = this.moduleNode.get(l.to.module)?.name;
      const key = [a, b].sort().join("|");
      if (!pairs.has(key)) pairs.set(key, []);
      pairs.get(key).push(l);
    }
    for (const ls of pairs.values()) ls.forEach((l, i) => bendOf.set(l, (i - (ls.length - 1) / 2) * 0.9));
    // For the packets on their way.
    this.linkGeom = new Map(this.topo.links.map((l) => [l.name, { from: l.from.module, to: l.to.module, bend: bendOf.get(l) || 0 }]));
    const curve = (a, b, bend) => {
      const c = control(a, b, bend);
      return `M${a[0]},${a[1]}Q${c[0]},${c[1]} ${b[0]},${b[1]}`;
    };
    for (const s of this.topo.streams) {
      const key = `${s.from.module}.${s.from.stream}->${s.to.module}.${s.to.stream}`;
      const p = svg("path", {});
      const sg = svg("g", { class: "stream", "data-stream": key, onclick: (e) => { e.stopPropagation(); this.show("stream", s); } }, svg("title", {}, `stream ${key}`), p);
      this.layers.streams.append(sg);
      this.edgeUpdates.push(() => p.setAttribute("d", curve(this.modulePos(s.from.module), this.modulePos(s.to.module), 0.6)));
    }
    for (const l of this.topo.links) {
      const { u, dropped } = this.linkLoad(l);
      const colour = dropped > 0 ? "#c0392b" : utilisationColour(u);
      const p = svg("path", { stroke: colour, "stroke-dasharray": dropped > 0 ? "6 3" : null });
      const pct = u !== null ? ` ${(100 * u).toPrecision(3)}%` : "";
      const label = svg("text", {}, `${l.name}${pct}${dropped > 0 ? ` lost ${dropped}` : ""}`);
      const lg = svg("g", { class: "link", "data-link": l.name, "data-utilisation": u ?? "", onclick: () => this.show("link", l) }, svg("title", {}, `link ${l.name}`), p, label);
      g.append(lg);
      const dirs = [[l.from.module, l.to.module]];
      if (l.reverse) dirs.push([l.reverse.from.module, l.reverse.to.module]);
      const bars = dirs.map(([a, b]) => {
        const stat = this.stats(l.stats).find((s) => s.name.startsWith(`${l.name} [`) && s.name.endsWith("queue length (packets)") && this.dirOf(s.name, a, b));
        const bar = svg("rect", { class: "queue", width: 6, height: 0, "data-queue": stat ? stat.name : "" });
        lg.append(bar);
        return { bar, stat, a, b };
      });
      this.edgeUpdates.push(() => {
        const a = this.modulePos(l.from.module);
        const b = this.modulePos(l.to.module);
        const bend = bendOf.get(l) || 0;
        p.setAttribute("d", curve(a, b, bend));
        const m = curveMid(a, b, bend);
        label.setAttribute("x", m[0] + 6);
        label.setAttribute("y", m[1] - 4);
        bars.forEach((q, i) => {
          const pa = this.modulePos(q.a);
          const pb = this.modulePos(q.b);
          const mid = curveMid(pa, pb, i ? -bend : bend);
          const x = mid[0] + (i ? 10 : -10);
          const y = mid[1];
          const v = this.queueAt(q.stat, this.t);
          const h = Math.min(60, 4 * Math.sqrt(v));
          q.bar.setAttribute("x", x - 3);
          q.bar.setAttribute("y", y - h);
          q.bar.setAttribute("height", h);
          q.bar.setAttribute("data-value", v);
        });
      });
    }
    for (const r of this.topo.radios) {
      for (const tx of r.transmitters) {
        for (const rx of r.receivers) {
          const na = this.moduleNode.get(tx.module);
          const nb = this.moduleNode.get(rx.module);
          if (!na || !nb || na === nb) continue;
          const line = svg("line", {});
          const key = `${r.name}:${na.name}->${nb.name}`;
          const rg = svg("g", { class: "radio-path", "data-radio-path": key, "data-radio": r.name, onclick: () => this.show("radio", r) }, svg("title", {}, `radio ${r.name}: ${na.name} to ${nb.name}`), line);
          g.append(rg);
          this.edgeUpdates.push(() => {
            // On a map, between where the two nodes are.
            const a = na.at || this.modulePos(tx.module);
            const b = nb.at || this.modulePos(rx.module);
            line.setAttribute("x1", a[0]);
            line.setAttribute("y1", a[1]);
            line.setAttribute("x2", b[0]);
            line.setAttribute("y2", b[1]);
            const pa = positionAt(na, this.t);
            const pb = positionAt(nb, this.t);
            rg.setAttribute("data-state", pa && pb ? (inSight(pa, pb) ? "in sight" : "blocked") : "in sight");
          });
        }
      }
    }
  }

  dirOf(name, a, b) {
    const na = this.moduleNode.get(a);
    const nb = this.moduleNode.get(b);
    return na && nb && name.includes(`[${na.name} -> ${nb.name}]`);
  }

  // Each link direction's queue length over the run, a few thousand
  // points of it, for the timeline.
  async loadQueues() {
    const want = this.run.statistics.filter((s) => s.recording === "all" && s.name.endsWith("] queue length (packets)"));
    for (const s of want) {
      try {
        this.queues.set(s.name, await this.app.samples(s.id, null, null, 2000));
      } catch (e) {
        /* the timeline goes without it */
      }
    }
    this.setTime(this.t);
  }

  queueAt(stat, t) {
    const q = stat && this.queues.get(stat.name);
    if (!q || q.t.length === 0 || t < q.t[0]) return 0;
    let lo = 0;
    let hi = q.t.length - 1;
    while (lo < hi) {
      const mid = (lo + hi + 1) >> 1;
      if (q.t[mid] <= t) lo = mid;
      else hi = mid - 1;
    }
    return q.v[lo];
  }

  setTime(t) {
    this.t = t;
    if (!this.nodes) return;
    if (this.topo.layout === "geo") {
      for (const n of this.nodes) {
        if (!n.trajectory) continue;
        this.placeGeo(n, t);
        const p = positionAt(n, t);
        if (n.horizon && p) {
          const c = geoCircle().center([p.longitude, p.latitude]).radius(horizonDegrees(p.altitude))();
          n.horizon.setAttribute("d", this.path(c));
        }
      }
      this.moveNodes();
    }
    for (const f of this.edgeUpdates || []) f();
    if (this.packets) this.packets.setTime(t);
  }

  // The network's own: its global statistics.
  showNetwork() {
    for (const e of this.svg.querySelectorAll(".sel")) e.classList.remove("sel");
    const stats = this.run.statistics.filter((s) => !s.module && !this.topo.links.concat(this.topo.radios).some((o) => o.stats.includes(s.id)));
    this.details.replaceChildren(
      el("h3", { "data-details": "network" }, "the network's global statistics"),
      this.statTable(stats, true),
    );
  }

  statTable(stats, full) {
    return table(
      ["statistic", "count", "mean", "last", "time avg", ""],
      stats.map((s) => [
        full ? s.label : s.name.slice(statOwner(s).length + 1),
        String(s.count),
        g6(s.mean),
        g6(s.last),
        g6(s.timeAverage),
        s.recording === "none" ? "" : el("a", { href: "#", onclick: (e) => { e.preventDefault(); this.app.plot(s.id); } }, "plot"),
      ]),
      [1, 2, 3, 4],
    );
  }

  // The details panel: what the object is, its settings, its statistics.
  show(kind, o) {
    for (const e of this.svg.querySelectorAll(".sel")) e.classList.remove("sel");
    const sel = kind === "module" ? `[data-module="${o.name}"]` : kind === "link" ? `[data-link="${o.name}"]` : kind === "radio" ? `[data-radio="${o.name}"]` : null;
    if (sel) for (const e of this.svg.querySelectorAll(sel)) e.classList.add("sel");
    const d = this.details;
    d.replaceChildren();
    const title = kind === "stream" ? `${o.from.module}.${o.from.stream} → ${o.to.module}.${o.to.stream}` : o.name;
    d.append(el("h3", { "data-details": kind }, `${kind} ${title}`));
    const rows = [];
    if (kind === "module") {
      rows.push(["model", o.model || ""], ["node", o.node || ""]);
      for (const [k, v] of Object.entries(o.attributes || {})) rows.push([k, String(v)]);
    } else if (kind === "node") {
      if (o.position) rows.push(["position", `${o.position.latitude}, ${o.position.longitude}, ${o.position.altitude} m`]);
      if (o.trajectory) {
        const p = positionAt(o, this.t);
        rows.push(["trajectory", `${o.trajectory.length} waypoints`]);
        rows.push([`at ${g6(this.t)} s`, `${g6(p.latitude)}, ${g6(p.longitude)}, ${g6(p.altitude)} m`]);
      }
      for (const [k, v] of Object.entries(o.attributes || {})) rows.push([k, String(v)]);
      rows.push(["modules", o.modules.map((m) => m.name).join(", ")]);
    } else if (kind === "link") {
      rows.push(["from", `${o.from.module}.${o.from.stream} → ${o.to.module}.${o.to.stream}`]);
      if (o.reverse) rows.push(["back", `${o.reverse.from.module}.${o.reverse.from.stream} → ${o.reverse.to.module}.${o.reverse.to.stream}`]);
      for (const [k, v] of Object.entries(o.settings || {})) rows.push([k, v]);
    } else if (kind === "radio") {
      rows.push(["transmitters", o.transmitters.map((p) => `${p.module}.${p.stream}`).join(", ")]);
      rows.push(["receivers", o.receivers.map((p) => `${p.module}.${p.stream}`).join(", ")]);
      for (const [k, v] of Object.entries(o.settings || {})) rows.push([k, v]);
    }
    d.append(el("h3", {}, "attributes"), table(["name", "value"], rows));
    const stats = kind === "stream" ? [] : kind === "node" ? o.modules.flatMap((m) => this.stats(m.stats)) : this.stats(o.stats);
    if (kind === "module" && stats.length === 0) {
      d.append(el("p", { class: "note" }, "Its model records global statistics, which no module owns: click the background for the network's."));
    }
    if (stats.length) {
      d.append(el("h3", {}, "statistics"));
      d.append(this.statTable(stats, kind === "module" || kind === "node"));
    }
  }
}
