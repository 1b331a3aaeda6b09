#!/usr/bin/env python3
"""The images of the docs, drawn by the commands shown beside them.

    docs_images.py write KESTROM   draws every image again (make docs)
    docs_images.py check KESTROM   fails when an image is stale

An image `![...](.../docs/img/NAME.png)` in README.md or docs/*.md is drawn
by the last ```sh block before it that has a `kestrom plot ... -o .../NAME.png`,
after that block's `kestrom run` commands. Each runs in a scratch folder
(with the checkout's scenarios/ and GPRS/), `kestrom` being the given
executable.

What an image shows is what its plot hands gnuplot: the script (but the
output's name) and the data files that `--keep` keeps. docs/img/images.txt
holds, per image, the sha256 of the PNG and of that data. `check` draws the
data again, with a gnuplot that draws nothing, and fails when it differs
(the same commands now draw other data), when a PNG is not the one `write`
made, or when an image has no command beside it.
"""
import hashlib
import os
import pathlib
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parent.parent
IMG = ROOT / "docs" / "img"
MANIFEST = IMG / "images.txt"
IMAGE = re.compile(r"!\[[^\]]*\]\(([^)]*docs/img/|img/)([^)/]+\.png)\)")
FENCE = re.compile(r"^```(\w*)\s*$")
# The inspector's screenshots, which web/test/shoot.mjs takes in a browser
# (make docs runs it too): not drawn by a plot, so not this script's.
SCREENSHOT = "inspector-"


class DocError(Exception):
    pass


def commands(block):
    """The block's commands, each a list of words: continued lines joined,
    comments dropped."""
    text = "\n".join(block).replace("\\\n", " ")
    return [shlex.split(line, comments=True) for line in text.splitlines()
            if shlex.split(line, comments=True)]


def output_of(cmd):
    for i, word in enumerate(cmd[:-1]):
        if word in ("-o", "--output"):
            return cmd[i + 1]
    return None


def images():
    """{name: [(place, run commands, plot command)]} for every image of the docs."""
    found = {}
    for doc in [ROOT / "README.md"] + sorted((ROOT / "docs").glob("*.md")):
        lines = doc.read_text(encoding="utf-8").splitlines()
        blocks, block, lang = [], None, None  # the sh blocks so far
        for number, line in enumerate(lines, 1):
            fence = FENCE.match(line)
            if fence and block is None:
                block, lang = [], fence.group(1)
                continue
            if fence:
                if lang == "sh":
                    blocks.append(commands(block))
                block = None
                continue
            if block is not None:
                block.append(line)
                continue
            for m in IMAGE.finditer(line):
                name = m.group(2)
                if name.startswith(SCREENSHOT):
                    continue
                place = "%s:%d" % (doc.relative_to(ROOT), number)
                for cmds in reversed(blocks):
                    plots = [k for k, c in enumerate(cmds) if c[:2] == ["kestrom", "plot"]
                             and output_of(c) and os.path.basename(output_of(c)) == name]
                    if plots:
                        k = plots[-1]
                        runs = [c for c in cmds[:k] if c[:2] == ["kestrom", "run"]]
                        found.setdefault(name, []).append((place, runs, cmds[k]))
                        break
                else:
                    raise DocError("%s: %s: no sh block before it draws it (kestrom plot ... -o %s)"
                                   % (place, name, name))
    return found


def draw(kestrom, name, runs, plot, work, gnuplot_path, done):
    """Runs the commands in `work`; the PNG's path and the sha256 of its data."""
    env = dict(os.environ, PATH=gnuplot_path + os.pathsep + os.environ["PATH"])
    for cmd in runs:
        key = tuple(cmd)
        if key not in done:
            done.add(key)
            run([kestrom] + cmd[1:] + ["--no-progress"], work, env)
    out = output_of(plot)
    (work / out).parent.mkdir(parents=True, exist_ok=True)
    keep = ".keep-" + name
    shutil.rmtree(work / keep, ignore_errors=True)
    run([kestrom] + plot[1:] + ["--keep", keep], work, env)
    digest = hashlib.sha256()
    for f in sorted((work / keep).iterdir()):
        text = f.read_bytes().replace(keep.encode() + b"/", b"")
        if f.name.endswith(".gp"):
            text = b"".join(l for l in text.splitlines(True) if not l.startswith(b"set output"))
        digest.update(f.name.encode() + b"\0" + text + b"\0")
    return work / out, digest.hexdigest()


def run(cmd, cwd, env):
    p = subprocess.run(cmd, cwd=cwd, env=env, capture_output=True, text=True)
    if p.returncode != 0:
        tail = "\n".join(p.stderr.splitlines()[-20:])
        raise DocError("%s: exit code %d\n%s" % (shlex.join(cmd), p.returncode, tail))


def sha256(path):
    return hashlib.sha256(path.read_bytes()).hexdigest()


def main(argv):
    if len(argv) != 3 or argv[1] not in ("write", "check"):
        sys.stderr.write("usage: docs_images.py write|check KESTROM\n")
        return 2
    write, kestrom = argv[1] == "write", os.path.abspath(argv[2])
    try:
        found = images()
        recorded = {}
        if MANIFEST.exists():
            for line in MANIFEST.read_text().splitlines():
                if line and not line.startswith("#"):
                    name, png, data = line.split()
                    recorded[name] = (png, data)
        with tempfile.TemporaryDirectory() as tmp:
            work = pathlib.Path(tmp)
            # The scenarios, and the formats their mod_dirs name beside them.
            for part in ("scenarios", "GPRS"):
                (work / part).symlink_to(ROOT / part)
            fake = work / ".no-gnuplot"
            fake.mkdir()
            (fake / "gnuplot").symlink_to(shutil.which("true"))
            path = os.path.dirname(kestrom) if write else str(fake) + os.pathsep + os.path.dirname(kestrom)
            done, rows, problems = set(), [], []
            for name in sorted(found):
                data = set()
                for place, runs, plot in found[name]:
                    png, digest = draw(kestrom, name, runs, plot, work, path, done)
                    data.add(digest)
                if len(data) > 1:
                    problems.append("%s: its commands at %s draw different data"
                                    % (name, ", ".join(p for p, _, _ in found[name])))
                    continue
                digest = data.pop()
                if write:
                    shutil.copyfile(png, IMG / name)
                    rows.append("%s %s %s" % (name, sha256(IMG / name), digest))
                    continue
                places = ", ".join(p for p, _, _ in found[name])
                want = recorded.get(name)
                if want is None:
                    problems.append("docs/img/%s (%s): not in images.txt" % (name, places))
                elif want[1] != digest:
                    problems.append("docs/img/%s is stale: its command (%s) now draws other data"
                                    % (name, places))
                elif not (IMG / name).exists() or sha256(IMG / name) != want[0]:
                    problems.append("docs/img/%s is not the image make docs drew (%s)" % (name, places))
            for f in sorted(IMG.glob("*.png")):
                if f.name not in found and not f.name.startswith(SCREENSHOT):
                    problems.append("docs/img/%s: no doc shows it" % f.name)
            if write:
                MANIFEST.write_text("# Written by make docs (scripts/docs_images.py): each image, the sha256\n"
                                    "# of its PNG, and of the data its command hands gnuplot.\n"
                                    + "\n".join(rows) + "\n")
        if problems:
            raise DocError("\n".join(problems) + ("\n(make docs draws them again)" if not write else ""))
    except DocError as e:
        sys.stderr.write("docs_images: %s\n" % e)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
