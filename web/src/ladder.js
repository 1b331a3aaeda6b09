// The signalling ladder: one lifeline per module, one arrow per message
// (a packet sent by one module and arriving at another), from the run's
// packet journal, filtered by subscriber, time window and message type.
// A click on a message shows its fields and the packets nested in it, and
// moves the timeline to it.
import { el, g6, svg, table } from "./util.js";

export const NO_JOURNAL = "run with --journal to see messages";
const ROW = 22;
const COL = 130;
const TOP = 40;
const LEFT = 110;

// The messages among journal entries: each send paired with the arrival
// of that packet that follows it.
export function messages(entries) {
  const sent = new Map();
  const out = [];
  for (const e of entries) {
    if (e.kind === "send") sent.set(e.packet, e);
    else if (e.kind === "arrive" && sent.has(e.packet)) {
      const s = sent.get(e.packet);
      sent.delete(e.packet);
      if (s.module && e.module && s.module !== e.module) out.push({ send: s, arrive: e });
    }
  }
  return out;
}

export class Ladder {
  constructor(root, app) {
    this.root = root;
    this.app = app;
  }

  async load(run, info) {
    this.root.replaceChildren();
    if (!info || !info.present) {
      this.root.append(el("p", { class: "hint", id: "ladder-note" }, NO_JOURNAL));
      return;
    }
    this.info = info;
    const sub = el("input", { id: "ladder-subscriber", placeholder: "IMSI, TLLI or P-TMSI", size: 18 });
    const from = el("input", { id: "ladder-from", placeholder: "from (s)", size: 9 });
    const to = el("input", { id: "ladder-to", placeholder: "to (s)", size: 9 });
    const type = el("select", { id: "ladder-format" }, el("option", { value: "" }, "every message type"), info.formats.map((f) => el("option", { value: f }, f)));
    const go = el("button", { id: "ladder-go" }, "show");
    this.chart = el("div", { class: "ladder", id: "ladder-chart" });
    this.detail = el("div", { id: "ladder-detail", class: "card" });
    this.status = el("p", { class: "note", id: "ladder-status" });
    const show = () => this.show({ subscriber: sub.value.trim(), from: from.value.trim(), to: to.value.trim(), format: type.value });
    go.addEventListener("click", show);
    for (const i of [sub, from, to]) i.addEventListener("keydown", (e) => e.key === "Enter" && show());
    this.root.append(
      el("div", { class: "cards" }, el("label", {}, "subscriber ", sub), el("label", {}, "window ", from, " – ", to), el("label", {}, "type ", type), go),
      this.status,
      el("div", { style: "display:flex;gap:10px;align-items:flex-start" }, this.chart, this.detail),
    );
    this.detail.append(el("p", { class: "hint" }, "Click a message to see its fields."));
    // Without a filter, the first moments of the run.
    await this.show({ subscriber: "", from: "", to: String(Math.min(info.last, info.first + 10)), format: "" });
  }

  // Read a window at a time, from a short one on, each four times the one
  // before: the first messages are drawn while the rest are read, and
  // each answer reads only the journal's blocks of its window.
  async show(f) {
    const t0 = performance.now();
    // Only the answers to the latest request are drawn.
    const seq = (this.seq = (this.seq || 0) + 1);
    delete this.chart.dataset.query;
    const start = f.from !== "" ? Number(f.from) : this.info.first;
    const end = f.to !== "" ? Number(f.to) : this.info.last;
    if (!Number.isFinite(start) || !Number.isFinite(end) || end < start) {
      this.status.textContent = "the window must be two times in seconds, the second not before the first";
      this.status.className = "bad";
      return;
    }
    const entries = [];
    let more = false;
    let a = start;
    let step = Math.max((end - start) / 64, 1e-9);
    this.firstMs = null;
    for (;;) {
      const b = Math.min(end, a + step);
      const last = b >= end;
      const q = { limit: 20000 - entries.length, from: a, to: b };
      if (f.subscriber) q.subscriber = f.subscriber;
      if (f.format) q.format = f.format;
      let j;
      try {
        j = await this.app.json("journal", q);
        if (seq !== this.seq) return;
      } catch (e) {
        if (seq !== this.seq) return;
        this.status.textContent = e.message;
        this.status.className = "bad";
        return;
      }
      // An entry at the window's end comes with the next window.
      for (const e of j.entries) if (last || e.time < b) entries.push(e);
      more = j.more;
      this.entries = entries;
      const msgs = messages(entries);
      // With a type chosen, the messages of that type; the entries of the
      // nested packets stay for their details.
      const shown = f.format ? msgs.filter((m) => m.send.format === f.format) : msgs;
      this.draw(shown.slice(0, 2000));
      this.status.className = "note";
      const done = last || more;
      this.status.textContent = `${shown.length} messages${shown.length > 2000 ? " (the first 2000 drawn)" : ""}${more ? "; the journal holds more than the 20000 entries read: narrow the window" : done ? "" : ` up to ${g6(b)} s; reading on…`}`;
      if (this.firstMs === null && (shown.length > 0 || done)) {
        this.firstMs = performance.now() - t0;
        performance.mark("kestrom-ladder-drawn");
      }
      if (done) break;
      a = b;
      step *= 4;
    }
    this.chart.dataset.query = JSON.stringify(f);
    this.tookMs = performance.now() - t0;
  }

  draw(msgs) {
    const order = [];
    const seen = new Set();
    const topoOrder = (this.app.topo?.modules || []).map((m) => m.name);
    for (const m of msgs) for (const x of [m.send.module, m.arrive.module]) if (!seen.has(x)) seen.add(x), order.push(x);
    order.sort((a, b) => topoOrder.indexOf(a) - topoOrder.indexOf(b));
    const col = new Map(order.map((m, i) => [m, LEFT + i * COL + COL / 2]));
    const W = LEFT + order.length * COL + 20;
    const H = TOP + msgs.length * ROW + 20;
    const g = svg("svg", { width: W, height: H, id: "ladder-svg" });
    for (const m of order) {
      g.append(svg("text", { x: col.get(m), y: 16, "text-anchor": "middle", "font-weight": 600 }, m));
      g.append(svg("line", { x1: col.get(m), x2: col.get(m), y1: 24, y2: H, stroke: "#c8ced4" }));
    }
    g.append(svg("defs", {}, svg("marker", { id: "arrow", markerWidth: 8, markerHeight: 8, refX: 7, refY: 4, orient: "auto" }, svg("path", { d: "M0,0 L8,4 L0,8 z", fill: "#2764c4" }))));
    msgs.forEach((m, i) => {
      const y = TOP + i * ROW;
      const x1 = col.get(m.send.module);
      const x2 = col.get(m.arrive.module);
      const row = svg(
        "g",
        { class: "msg", "data-packet": m.send.packet, "data-index": i, "data-time": m.send.time, "data-format": m.send.format, onclick: () => this.pick(m, row) },
        svg("text", { x: 4, y: y + 4, fill: "#6a7480", class: "msg-time" }, g6(m.send.time)),
        svg("line", { x1, x2, y1: y, y2: y + (m.arrive.time > m.send.time ? 6 : 0), stroke: "#2764c4", "stroke-width": 1.5, "marker-end": "url(#arrow)" }),
        svg("text", { x: (x1 + x2) / 2, y: y - 4, "text-anchor": "middle", class: "msg-name" }, m.send.format || "(unformatted)"),
        svg("rect", { x: 0, y: y - 14, width: W, height: ROW, fill: "transparent", "pointer-events": "all" }),
      );
      g.append(row);
    });
    this.chart.replaceChildren(g);
  }

  pick(m, row) {
    for (const r of this.chart.querySelectorAll(".msg.sel")) r.classList.remove("sel");
    row.classList.add("sel");
    this.app.setTime(m.send.time);
    const fields = Object.entries(m.send.fields || {});
    // The packets put into its fields, as the journal saw them go in.
    const nested = this.entries.filter((e) => e.kind === "nest" && e.parent === m.send.packet);
    const parts = [
      el("h3", { id: "ladder-msg" }, `${m.send.format || "(unformatted)"}: ${m.send.module} → ${m.arrive.module}`),
      table(
        ["", ""],
        [
          ["sent", `${g6(m.send.time)} s (event #${m.send.event})`],
          ["arrived", `${g6(m.arrive.time)} s (event #${m.arrive.event})`],
          ["packet", `pk ${m.send.packet}, ${m.send.bits} bits`],
          ["from", m.send.place],
          ["to", m.arrive.place],
        ],
      ),
      el("h3", {}, "fields"),
      el("table", { id: "ladder-fields" }, fields.map(([k, v]) => el("tr", {}, el("td", {}, k), el("td", { class: "num" }, v === null ? "-" : String(v))))),
      nested.length ? el("h3", {}, "packets nested in it") : null,
      ...nested.map((n) => el("div", {}, el("b", {}, `pk ${n.packet} ${n.format}`), table(["field", "value"], Object.entries(n.fields || {}).map(([k, v]) => [k, v === null ? "-" : String(v)])))),
    ];
    this.detail.replaceChildren(...parts.filter(Boolean));
  }
}
