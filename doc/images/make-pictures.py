#!/usr/bin/env python3
"""Writes the guides' pictures (SVG) beside this script:

  update-switch.svg    the data directory's folders through an update's switch (Update.md)
  launch-guard.svg     what the launch guard does at each start (Update.md)
  loader-refcount.svg  a loader's reference count over time, with the automatic release and
                       the collection passes (Loaders.md)

Run it after changing what a picture shows: python3 doc/images/make-pictures.py
"""
import pathlib
from xml.sax.saxutils import escape

HERE = pathlib.Path(__file__).resolve().parent
FONT = "font-family='DejaVu Sans, Verdana, sans-serif'"

# Fill and stroke per role.
IN_FORCE = ("#e8f5e9", "#2e7d32")
STAGED = ("#fff3e0", "#e65100")
KEPT = ("#e3f2fd", "#1565c0")
WORK = ("#f5f5f5", "#757575")
GONE = ("#ffffff", "#9e9e9e")
DECISION = ("#fffde7", "#f9a825")


class Svg:
    def __init__(self, width, height, title):
        self.width, self.height = width, height
        self.parts = [f"<title>{escape(title)}</title>",
                      f"<rect width='{width}' height='{height}' fill='#ffffff'/>",
                      "<defs><marker id='arrow' viewBox='0 0 10 10' refX='9' refY='5' markerWidth='7' "
                      "markerHeight='7' orient='auto-start-reverse'><path d='M0,0 L10,5 L0,10 z' "
                      "fill='#424242'/></marker></defs>"]

    def text(self, x, y, content, size=13, anchor="start", weight="normal", color="#212121", italic=False):
        style = " font-style='italic'" if italic else ""
        self.parts.append(f"<text x='{x}' y='{y}' {FONT} font-size='{size}' text-anchor='{anchor}' "
                          f"font-weight='{weight}' fill='{color}'{style}>{escape(content)}</text>")

    def lines(self, x, y, rows, size=13, anchor="start", step=None, **options):
        step = step or size + 4
        for i, row in enumerate(rows):
            self.text(x, y + i * step, row, size, anchor, **options)

    def box(self, x, y, w, h, colours, dashed=False, radius=6):
        fill, stroke = colours
        dash = " stroke-dasharray='5 4'" if dashed else ""
        self.parts.append(f"<rect x='{x}' y='{y}' width='{w}' height='{h}' rx='{radius}' fill='{fill}' "
                          f"stroke='{stroke}' stroke-width='1.6'{dash}/>")

    def diamond(self, cx, cy, w, h, colours):
        fill, stroke = colours
        points = f"{cx},{cy - h / 2} {cx + w / 2},{cy} {cx},{cy + h / 2} {cx - w / 2},{cy}"
        self.parts.append(f"<polygon points='{points}' fill='{fill}' stroke='{stroke}' stroke-width='1.6'/>")

    def line(self, x1, y1, x2, y2, colour="#424242", width=1.4, dashed=False, arrow=False):
        dash = " stroke-dasharray='4 4'" if dashed else ""
        head = " marker-end='url(#arrow)'" if arrow else ""
        self.parts.append(f"<line x1='{x1}' y1='{y1}' x2='{x2}' y2='{y2}' stroke='{colour}' "
                          f"stroke-width='{width}'{dash}{head}/>")

    def path(self, d, colour="#424242", width=1.4, arrow=False, fill="none", dashed=False):
        head = " marker-end='url(#arrow)'" if arrow else ""
        dash = " stroke-dasharray='4 4'" if dashed else ""
        self.parts.append(f"<path d='{d}' fill='{fill}' stroke='{colour}' stroke-width='{width}'{dash}{head}/>")

    def write(self, name):
        body = "\n".join(self.parts)
        (HERE / name).write_text(
            f"<svg xmlns='http://www.w3.org/2000/svg' width='{self.width}' height='{self.height}' "
            f"viewBox='0 0 {self.width} {self.height}'>\n{body}\n</svg>\n", encoding="utf-8")


def folder(svg, x, y, w, name, rows, colours, dashed=False):
    """A folder: its name on a tab, what it holds below."""
    h = 26 + 17 * len(rows)
    svg.box(x, y, w, h, colours, dashed)
    svg.text(x + 8, y + 17, name, 13, weight="bold", color=colours[1])
    svg.lines(x + 8, y + 35, rows, 12, color="#424242")
    return y + h


def update_switch():
    svg = Svg(1000, 470, "The update switch: the data directory's folders, step by step")
    columns = [
        ("Before", "version 1 in force"),
        ("1-2. Staged and flushed", "update/staging gets version 2"),
        ("3. One exchange", "renameat2(RENAME_EXCHANGE)"),
        ("4. Kept and cleaned", "version 2 in force"),
    ]
    width, gap, left = 225, 20, 15
    for i, (title, subtitle) in enumerate(columns):
        x = left + i * (width + gap)
        svg.text(x + width / 2, 24, title, 15, "middle", "bold")
        svg.text(x + width / 2, 42, subtitle, 12, "middle", color="#616161")
        if i:
            svg.line(x - gap + 1, 20, x - 1, 20, arrow=True)

    x = left
    y = folder(svg, x, 60, width, "files/", ["list of version 1", "its files (hashed names)"], IN_FORCE)
    y = folder(svg, x, y + 12, width, "files.previous/", ["version 0, kept from the", "switch before"], KEPT)
    folder(svg, x, y + 12, width, "update/download/", ["<md5> of each verified", "download of version 2"], WORK)

    x = left + (width + gap)
    y = folder(svg, x, 60, width, "files/", ["list of version 1", "its files"], IN_FORCE)
    y = folder(svg, x, y + 12, width, "files.previous/", ["version 0"], KEPT)
    y = folder(svg, x, y + 12, width, "update/download/", ["verified downloads"], WORK)
    folder(svg, x, y + 12, width, "update/staging/",
           ["hard links: the downloads and", "the unchanged update files,", "then the list of version 2;",
            "syncfs"], STAGED)

    x = left + 2 * (width + gap)
    y = folder(svg, x, 60, width, "update/previous-removed/", ["version 0, set aside with", "one rename just before"],
               GONE, dashed=True)
    top = y + 12
    y = folder(svg, x, top, width, "files/", ["list of version 2", "its files"], IN_FORCE)
    bottom = folder(svg, x, y + 40, width, "update/staging/", ["version 1, never in force", "again from here"],
                    STAGED)
    bottom = folder(svg, x, bottom + 12, width, "update/download/", ["verified downloads"], WORK)
    svg.path(f"M{x + width - 30},{y + 4} L{x + width - 30},{y + 36}", arrow=True)
    svg.path(f"M{x + width - 50},{y + 36} L{x + width - 50},{y + 4}", arrow=True)
    svg.text(x + 8, y + 25, "names swap in one step", 11, italic=True, color="#616161")
    svg.lines(x, bottom + 22, ["At every instant files/ holds one", "whole version: a crash before the",
                               "exchange keeps version 1, after it", "version 2."], 12, color="#424242")

    x = left + 3 * (width + gap)
    y = folder(svg, x, 60, width, "files/", ["list of version 2", "its files"], IN_FORCE)
    y = folder(svg, x, y + 12, width, "files.previous/",
               ["version 1 (when its list decodes):", "what the launch guard goes", "back to; shared files are",
                "hard links"], KEPT)
    y = folder(svg, x, y + 12, width, "update/", ["removed: the downloads and", "previous-removed (version 0)"],
               GONE, dashed=True)

    legend = [(IN_FORCE, "in force"), (STAGED, "being put together / set aside"), (KEPT, "kept for the launch guard"),
              (WORK, "work files"), (GONE, "removed")]
    lx = left
    for colours, label in legend:
        svg.box(lx, 445, 16, 14, colours, dashed=colours is GONE, radius=3)
        svg.text(lx + 22, 457, label, 12)
        lx += 40 + 7 * len(label)
    svg.write("update-switch.svg")


def launch_guard():
    svg = Svg(1000, 570, "The launch guard at each start")
    # The column of every start.
    svg.box(50, 20, 300, 58, IN_FORCE)
    svg.lines(200, 44, ["A start: BeforeFileList()", "reads the update's list version V"], 13, "middle")
    svg.line(200, 78, 200, 108, arrow=True)

    svg.diamond(200, 160, 300, 100, DECISION)
    svg.lines(200, 150, ["Is Starting still set", "from the last start of V?"], 13, "middle")
    svg.line(350, 160, 430, 160, arrow=True)
    svg.text(390, 152, "yes", 12, "middle", "bold")
    svg.line(200, 210, 200, 300, arrow=True)
    svg.text(210, 260, "no (or a new V:", 12)
    svg.text(210, 276, "its own count)", 12)

    # The start before failed.
    svg.box(430, 130, 210, 60, DECISION)
    svg.lines(535, 155, ["that start failed:", "FailedStarts + 1"], 13, "middle")
    svg.line(640, 160, 700, 160, arrow=True)
    svg.diamond(800, 160, 200, 90, DECISION)
    svg.lines(800, 156, ["FailedStarts", "reached 3?"], 13, "middle")
    svg.path("M800,115 L800,95 L320,95 L320,300", arrow=True)
    svg.text(560, 89, "no", 12, "middle", "bold")
    svg.line(800, 205, 800, 250, arrow=True)
    svg.text(810, 232, "yes", 12, weight="bold")

    svg.box(700, 250, 200, 44, GONE)
    svg.lines(800, 277, ["Discarded = V (written first)"], 12, "middle")
    svg.line(800, 294, 800, 326, arrow=True)
    svg.diamond(800, 372, 240, 90, DECISION)
    svg.lines(800, 367, ["files.previous holds", "a version P below V?"], 12, "middle")
    svg.path("M680,372 L600,372 L600,420", arrow=True)
    svg.text(640, 364, "yes", 12, "middle", "bold")
    svg.path("M920,372 L960,372 L960,420", arrow=True)
    svg.text(940, 364, "no", 12, "middle", "bold")
    svg.box(470, 420, 260, 74, KEPT)
    svg.lines(600, 442, ["one exchange puts P back in force,", "V is removed; this start is", "the first watched start of P"],
              12, "middle")
    svg.box(760, 420, 230, 74, WORK)
    svg.lines(875, 442, ["the update is removed:", "this start runs on the", "package's list"], 12, "middle")
    svg.text(730, 515, "no restart either way; each fall-back goes to a lower version, so it cannot loop",
             12, "middle", italic=True, color="#616161")

    # Watching the start.
    svg.box(50, 300, 300, 58, STAGED)
    svg.lines(200, 324, ["Starting = true for V", "(the state file is replaced whole)"], 13, "middle")
    svg.line(200, 358, 200, 398, arrow=True)
    svg.text(210, 384, "the start goes on", 12)
    svg.box(50, 398, 300, 58, IN_FORCE)
    svg.lines(200, 422, ["run-app raised: ReachedRunApp()", "failures forgotten, Starting cleared"], 13, "middle")
    # A start that ends before run-app: the next start finds Starting set.
    svg.path("M50,329 L22,329 L22,49 L48,49", dashed=True, arrow=True)
    svg.lines(22, 478, ["dashed: a start that never reaches run-app (a crash, a",
                        "fault in the hot code) leaves Starting set, and the", "next start counts it"],
              12, color="#616161", italic=True)
    svg.text(22, 558, "launch-guard.json, replaced whole at every change: "
             "{\"Version\": V, \"FailedStarts\": n, \"Starting\": true|false, \"Discarded\": D}", 12, color="#424242")
    svg.write("launch-guard.svg")


def loader_refcount():
    svg = Svg(1000, 560, "A loader's reference count over time")
    left, right = 170, 970
    t_max = 32.0

    def x_of(t):
        return left + (right - left) * t / t_max

    top, bottom = 48, 490
    for t in (10, 20, 30):
        svg.line(x_of(t), top, x_of(t), bottom, "#8e24aa", 1.2, dashed=True)
        svg.text(x_of(t), top - 8, "collection pass", 11, "middle", color="#8e24aa")
    svg.text(12, 20, "Game time in seconds. Collection passes run every 10 s of real time on a device, every second "
             "in the editor.", 12, color="#424242")

    def axis(y0, label_rows):
        svg.line(left, y0, right, y0, "#9e9e9e", 1)
        for t in range(0, int(t_max) + 1, 2):
            svg.line(x_of(t), y0, x_of(t), y0 + 4, "#9e9e9e", 1)
            svg.text(x_of(t), y0 + 16, str(t), 10, "middle", color="#757575")
        svg.lines(12, y0 - 40, label_rows, 12, weight="bold")

    def steps(y0, unit, points, end, colour):
        d = f"M{x_of(points[0][0])},{y0 - unit * points[0][1]}"
        for t, count in points[1:]:
            d += f" H{x_of(t)} V{y0 - unit * count}"
        d += f" H{x_of(end)}"
        svg.path(d, colour, 2.4)

    def note(t, y, rows):
        svg.lines(x_of(t) + 4, y, rows, 11, color="#424242")

    def disposed(t, y, label=True):
        if label:
            svg.text(x_of(t) + 8, y - 7, "disposed", 11, weight="bold", color="#c62828")
        svg.line(x_of(t) - 5, y - 5, x_of(t) + 5, y + 5, "#c62828", 2)
        svg.line(x_of(t) - 5, y + 5, x_of(t) + 5, y - 5, "#c62828", 2)

    unit = 38
    # A loader loaded through a pool.
    y0 = 160
    axis(y0, ["Loaded through", "a pool"])
    for c in (1, 2):
        svg.text(left - 8, y0 - unit * c + 4, str(c), 11, "end", color="#757575")
    steps(y0, unit, [(0, 1), (0.6, 2), (3.6, 1), (13, 0)], 20, "#1565c0")
    note(0, y0 - unit + 16, ["Load: its own", "reference"])
    note(0.6, y0 - 2 * unit - 8, ["completed; the pool retains it"])
    note(3.6, y0 - unit - 22, ["3 s after completing:", "its own given back"])
    note(13, y0 - 22, ["the pool lets go:", "idle"])
    disposed(20, y0)

    # A loader nobody holds.
    y0 = 290
    axis(y0, ["Nobody holds it"])
    svg.text(left - 8, y0 - unit + 4, "1", 11, "end", color="#757575")
    steps(y0, unit, [(0, 1), (3.6, 0)], 10, "#2e7d32")
    note(0, y0 - unit - 8, ["Load; completes at 0.6 s"])
    note(3.6, y0 - 22, ["3 s after completing:", "0, idle"])
    disposed(10, y0)

    # A chain: a scene loader holds its bundle's loader, which holds its dependency's. (An asset
    # loader keeps one reference on its bundle for good, so its chain never goes.)
    y0 = 450
    svg.line(left, y0, right, y0, "#9e9e9e", 1)
    for t in range(0, int(t_max) + 1, 2):
        svg.line(x_of(t), y0, x_of(t), y0 + 4, "#9e9e9e", 1)
        svg.text(x_of(t), y0 + 16, str(t), 10, "middle", color="#757575")
    svg.text(12, y0 - 108, "A scene's chain", 12, weight="bold")
    note(3.6, y0 - 108, ["idle 3 s after completing; a loader lets go of the one it holds when it is",
                          "disposed, so a chain of three takes three passes"])
    rows = [("scene loader", "#2e7d32", 10), ("the scene's bundle", "#1565c0", 20),
            ("its dependency", "#e65100", 30)]
    for i, (name, colour, end) in enumerate(rows):
        y = y0 - 70 + i * 22
        svg.text(12, y + 4, name, 12, color=colour)
        svg.line(x_of(0), y, x_of(3.6), y, colour, 6)
        if i:
            # Held by the loader above until that one is disposed.
            svg.line(x_of(3.6), y, x_of(rows[i - 1][2]), y, colour, 6)
            svg.line(x_of(rows[i - 1][2]), y, x_of(end), y, colour, 6, dashed=True)
        else:
            svg.line(x_of(3.6), y, x_of(end), y, colour, 6, dashed=True)
        disposed(end, y, label=False)

    svg.line(12, 530, 42, 530, "#424242", 2.4)
    svg.text(48, 534, "reference count", 12)
    svg.line(180, 530, 210, 530, "#424242", 6)
    svg.text(216, 534, "registered and held", 12)
    svg.line(380, 530, 410, 530, "#424242", 6, dashed=True)
    svg.text(416, 534, "idle: count 0, waiting for a pass", 12)
    svg.line(655, 525, 665, 535, "#c62828", 2)
    svg.line(655, 535, 665, 525, "#c62828", 2)
    svg.text(672, 534, "disposed", 12)
    svg.write("loader-refcount.svg")


if __name__ == "__main__":
    update_switch()
    launch_guard()
    loader_refcount()
