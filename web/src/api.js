// Requests to the server that served the page: its token (from the address
// kestrom printed) goes with each, and an answer of an error carries the
// server's words.
const params = new URLSearchParams(location.search);
const token = params.get("token") || "";

export class ApiError extends Error {
  constructor(status, text) {
    super(text);
    this.status = status;
  }
}

function url(name, query) {
  const q = new URLSearchParams(query || {});
  return `/api/${name}?${q}`;
}

async function request(name, query) {
  let res;
  try {
    res = await fetch(url(name, query), { headers: { "X-Kestrom-Token": token } });
  } catch (e) {
    throw new ApiError(0, "the inspector's server does not answer (it was stopped?)");
  }
  if (!res.ok) {
    let text = await res.text();
    try {
      text = JSON.parse(text).error || text;
    } catch (e) {
      /* plain text */
    }
    throw new ApiError(res.status, text);
  }
  return res;
}

export async function getJson(name, query) {
  return (await request(name, query)).json();
}

// A statistic's samples in a window: times and values, how many the window
// held, and the span the server cut it into.
export async function getSamples(run, stat, from, to, max) {
  const q = { run, stat, max: max || 4000 };
  if (from !== undefined && from !== null) q.from = from;
  if (to !== undefined && to !== null) q.to = to;
  const res = await request("samples", q);
  const data = new Float64Array(await res.arrayBuffer());
  const n = data.length / 2;
  const t = new Float64Array(n);
  const v = new Float64Array(n);
  for (let i = 0; i < n; i++) {
    t[i] = data[2 * i];
    v[i] = data[2 * i + 1];
  }
  return { t, v, total: Number(res.headers.get("X-Kestrom-Samples") || n) };
}

export function initialRun() {
  return params.get("run") || "";
}
