export function el(tag, attrs, ...children) {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs || {})) {
    if (k === "class") e.className = v;
    else if (k.startsWith("on")) e.addEventListener(k.slice(2), v);
    else if (v !== undefined && v !== null) e.setAttribute(k, v);
  }
  for (const c of children.flat()) {
    if (c === null || c === undefined) continue;
    e.append(c instanceof Node ? c : document.createTextNode(String(c)));
  }
  return e;
}

const SVG = "http://www.w3.org/2000/svg";
export function svg(tag, attrs, ...children) {
  const e = document.createElementNS(SVG, tag);
  for (const [k, v] of Object.entries(attrs || {})) {
    if (k.startsWith("on")) e.addEventListener(k.slice(2), v);
    else if (v !== undefined && v !== null) e.setAttribute(k, v);
  }
  for (const c of children.flat()) {
    if (c === null || c === undefined) continue;
    e.append(c instanceof Node ? c : document.createTextNode(String(c)));
  }
  return e;
}

// Numbers as the command line prints them: six significant digits, as C's %g.
export function g6(v) {
  if (v === null || v === undefined || Number.isNaN(v)) return "-";
  if (!Number.isFinite(v)) return v > 0 ? "inf" : "-inf";
  if (v === 0) return "0";
  const exp = Math.floor(Math.log10(Math.abs(v)));
  let s;
  if (exp < -4 || exp >= 6) {
    s = v.toExponential(5).replace(/\.?0+e/, "e");
    s = s.replace(/e([+-])(\d)$/, "e$10$2");
  } else {
    s = v.toPrecision(6);
    if (s.includes(".")) s = s.replace(/\.?0+$/, "");
  }
  return s;
}

export function table(headers, rows, numeric) {
  const num = new Set(numeric || []);
  return el(
    "table",
    {},
    el("tr", {}, headers.map((h, i) => el("th", { class: num.has(i) ? "num" : "" }, h))),
    rows.map((r) => el("tr", {}, r.map((c, i) => el("td", { class: num.has(i) ? "num" : "" }, c)))),
  );
}

// Where a statistic belongs: a module's by its module, a link's or a radio
// channel's by the name its statistics start with.
export function statOwner(s) {
  if (s.module) return s.module;
  const b = s.name.indexOf(" [");
  return b > 0 ? s.name.slice(0, b) : "";
}

export function seconds(t) {
  if (t < 120) return `${g6(t)} s`;
  if (t < 7200) return `${g6(t / 60)} min`;
  return `${g6(t / 3600)} h`;
}
