// The signalling ladder: one lifeline per module, one arrow per message,
// from the run's packet journal.
import { el } from "./util.js";

export const NO_JOURNAL = "run with --journal to see messages";

export class Ladder {
  constructor(root, app) {
    this.root = root;
    this.app = app;
  }

  async load() {
    this.root.replaceChildren(el("p", { class: "hint", id: "ladder-note" }, NO_JOURNAL));
  }
}
