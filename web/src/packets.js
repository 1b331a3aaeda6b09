// Packets on their way at the timeline's moment, from the journal: each
// copy of a packet between the start of its transmission on a link or
// radio channel and its delivery (or drop) at the far end, drawn on a
// canvas over the network. The journal is fetched a window at a time
// around the moment; only the current window is kept.
export class Packets {
  constructor(canvas, topology, app) {
    this.canvas = canvas;
    this.topology = topology;
    this.app = app;
    this.flights = [];
    this.window = null;
    this.loading = null;
    this.inFlight = 0;
  }

  setJournal(info) {
    this.info = info && info.present ? info : null;
    this.places = new Map(((info && info.places) || []).map((p) => [p.name, p]));
    this.flights = [];
    this.window = null;
  }

  async ensure(t) {
    if (!this.info) return;
    const span = Math.min(120, Math.max(2, (this.app.speed || 60) * 2));
    if (this.window && t >= this.window[0] && t <= this.window[1] - span / 4) return;
    if (this.loading) return;
    const from = Math.max(0, t - 0.1);
    const to = t + span;
    this.loading = this.app
      .json("flights", { from, to, limit: 200000 })
      .then((j) => {
        this.flights = j.flights.map(([t0, t1, place, a, b, dropped]) => ({ t0, t1, place: j.places[place], from: j.modules[a] ?? "", to: j.modules[b] ?? "", dropped }));
        this.flights.sort((x, y) => x.t0 - y.t0);
        this.window = [from, j.more && this.flights.length ? this.flights[this.flights.length - 1].t1 : to];
      })
      .catch(() => {})
      .finally(() => {
        this.loading = null;
        this.draw(this.app.t);
      });
  }

  // The point at fraction f of the way the flight takes.
  point(fl, f) {
    const topo = this.topology;
    const link = /^link (\S+) \[/.exec(fl.place);
    if (link && topo.linkGeom && topo.linkGeom.has(link[1])) {
      const g = topo.linkGeom.get(link[1]);
      const forward = fl.from === g.from;
      const a = topo.modulePos(forward ? g.from : g.to);
      const b = topo.modulePos(forward ? g.to : g.from);
      const c = topo.control(a, b, forward ? g.bend : -g.bend);
      const u = 1 - f;
      return [u * u * a[0] + 2 * u * f * c[0] + f * f * b[0], u * u * a[1] + 2 * u * f * c[1] + f * f * b[1]];
    }
    const na = topo.moduleNode.get(fl.from);
    const nb = topo.moduleNode.get(fl.to);
    const a = (na && na.at) || topo.modulePos(fl.from);
    const b = (nb && nb.at) || topo.modulePos(fl.to);
    return [a[0] + (b[0] - a[0]) * f, a[1] + (b[1] - a[1]) * f];
  }

  draw(t) {
    const c = this.canvas;
    const svg = this.topology.svg;
    const w = svg.clientWidth;
    const h = svg.clientHeight;
    if (c.width !== w || c.height !== h) {
      c.width = w;
      c.height = h;
    }
    const ctx = c.getContext("2d");
    ctx.clearRect(0, 0, w, h);
    let n = 0;
    if (!this.info) return;
    ctx.fillStyle = "#d03a3a";
    for (const fl of this.flights) {
      if (fl.t0 > t) break;
      if (fl.t1 < t) continue;
      const f = fl.t1 > fl.t0 ? (t - fl.t0) / (fl.t1 - fl.t0) : 1;
      const [x, y] = this.point(fl, f);
      ctx.fillStyle = fl.dropped ? "#8a1f1f" : "#d03a3a";
      ctx.fillRect(x - 2.5, y - 2.5, 5, 5);
      n++;
    }
    this.inFlight = n;
    this.canvas.dataset.inFlight = n;
  }

  setTime(t) {
    this.draw(t);
    this.ensure(t);
  }
}
