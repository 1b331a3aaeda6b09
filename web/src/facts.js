// How the run went: outcome, fingerprint, times, the messages of the
// console, the kernel and the runner, the leak report, and the scenario as
// it was run.
import { el, table } from "./util.js";

export function showFacts(root, run) {
  const f = run.fields;
  const bySource = (src) => run.messages.filter((m) => m.source === src).map((m) => m.text);
  const leaks = bySource("leaks");
  const other = run.messages.filter((m) => m.source !== "leaks" && m.source !== "console");
  const console = bySource("console");
  root.replaceChildren(
    el(
      "div",
      { class: "cards" },
      el("div", { class: "card" }, el("h3", {}, "outcome"), el("div", { id: "fact-outcome", class: f.exitCode === "0" ? "ok" : "bad" }, f.outcome ?? (run.live ? "running" : "no outcome"))),
      el("div", { class: "card" }, el("h3", {}, "fingerprint"), el("code", { id: "fact-fingerprint" }, f.fingerprint ?? "-")),
      el("div", { class: "card" }, el("h3", {}, "run"), table(["", ""], Object.entries(f).filter(([k]) => k !== "fingerprint" && k !== "outcome").map(([k, v]) => [k, v ?? ""]))),
    ),
    el("h3", {}, "leak report"),
    el("pre", { id: "fact-leaks" }, leaks.length ? leaks.join("\n") : "(none recorded)"),
    el("h3", {}, "messages of the kernel and the runner"),
    el("pre", { id: "fact-messages" }, other.length ? other.map((m) => `${m.source}: ${m.text}`).join("\n") : "(none)"),
    el("h3", {}, "console"),
    el("pre", {}, console.join("\n") || "(nothing)"),
    el("h3", {}, "scenario as run"),
    el("pre", { id: "fact-scenario" }, run.scenarioText || "(not recorded)"),
    el("h3", {}, "settings after --set"),
    table(["setting", "value"], run.config.map(([k, v]) => [k, v])),
  );
}
