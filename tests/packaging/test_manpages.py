"""The manual pages of packaging/man against the programs they describe.

The built programs come from TOLVENARAES, TOLVENARSIGN and TOLVENARAESCRYPTPUB;
the pages from VESK_MAN_DIR, else packaging/man of this source tree.
"""
import os
import re
import subprocess
import unittest
from pathlib import Path

MAN_DIR = Path(os.environ.get("VESK_MAN_DIR") or Path(__file__).resolve().parents[2] / "packaging" / "man")

# Page name: the variable naming the built program.
PROGRAMS = {
    "tolvenaraes": "TOLVENARAES",
    "tolvenarsign": "TOLVENARSIGN",
    "tolvenaraescryptpub": "TOLVENARAESCRYPTPUB",
}
PAGES = ["vesk", *PROGRAMS]

# An option word "-x" (not "-x2", "-xy" or "a-x"), or a bracket of the usage syntax.
OPTION = re.compile(r"\[|\]|(?<![\w-])-([A-Za-z])(?![\w-])")
ALTERNATING = {"BR", "RB", "IR", "RI", "BI", "IB"}


def plain(troff):
    """The text of a troff line without its font and character escapes."""
    text = re.sub(r"\\f(\[[^\]]*\]|\(..|.)", "", troff)
    for escape, char in (("\\-", "-"), ("\\(aq", "'"), ("\\(dq", '"'), ("\\ ", " "),
                         ("\\~", " "), ("\\%", ""), ("\\&", ""), ("\\e", "\\")):
        text = text.replace(escape, char)
    return text


def macro_text(line):
    """The text a line prints: font macros and .SY/.OP give theirs, other requests none."""
    if not line.startswith("."):
        return line
    name, _, rest = line[1:].partition(" ")
    args = [m.group(1) if m.group(1) is not None else m.group(2)
            for m in re.finditer(r'"([^"]*)"|(\S+)', rest)]
    if name in ALTERNATING:
        return "".join(args)
    if name in ("B", "I", "SY"):
        return " ".join(args)
    if name == "OP":
        return "[" + " ".join(args) + "]"
    return ""


def form_options(text):
    """The options of one command form, in order, each with whether it is optional."""
    text = re.sub(r"\([^()]*\)", " ", text)  # notes such as "(decrypt)"
    depth = 0
    options = []
    for m in OPTION.finditer(text):
        if m.group(0) == "[":
            depth += 1
        elif m.group(0) == "]":
            depth -= 1
        else:
            options.append((m.group(1), depth > 0))
    return options


def letters(text):
    return {m.group(1) for m in OPTION.finditer(text) if m.group(1)}


class Page:
    def __init__(self, name):
        self.name = name
        self.source = (MAN_DIR / f"{name}.1").read_text(encoding="utf-8")
        self.lines = [l for l in self.source.splitlines() if not l.startswith('.\\"')]
        self.sections = {}
        current = None
        for line in self.lines:
            m = re.match(r'\.SH\s+"?([^"]*?)"?\s*$', line)
            if m:
                current = self.sections.setdefault(m.group(1), [])
            elif current is not None:
                current.append(line)

    def synopsis_forms(self):
        """Each .SY ... .YS form as (program, options)."""
        forms, block = [], None
        for line in self.sections.get("SYNOPSIS", []):
            if line.startswith(".SY"):
                block = []
            if block is not None:
                block.append(plain(macro_text(line)))
            if line.startswith(".YS") and block is not None:
                words = " ".join(block).split()
                forms.append((words[0], form_options(" ".join(words[1:]))))
                block = None
        return forms

    def option_tags(self):
        """The options of the OPTIONS section's .TP tags."""
        lines = self.sections.get("OPTIONS", [])
        tags = [lines[i + 1] for i, line in enumerate(lines[:-1]) if line.startswith(".TP")]
        return set().union(*(letters(plain(macro_text(tag))) for tag in tags))

    def named_options(self):
        """Every option the page names: in its text, and in its examples' runs of the program."""
        named = set()
        example = []
        in_example = False
        for line in self.lines:
            if line.startswith(".EX"):
                in_example = True
            elif line.startswith(".EE"):
                in_example = False
            elif in_example:
                example.append(plain(line))
            else:
                named |= letters(plain(macro_text(line)))
        # Commands continued with "\" are one line; a run ends at a shell separator.
        for command in "\n".join(example).replace("\\\n", " ").splitlines():
            for run in re.findall(rf"\b{self.name}\b([^|;&<>()]*)", command):
                named |= letters(run)
        return named

    def environment_variables(self):
        lines = self.sections.get("ENVIRONMENT", [])
        return {plain(macro_text(lines[i + 1])).strip()
                for i, line in enumerate(lines[:-1]) if line.startswith(".TP")}


def program_path(testcase, page):
    path = os.environ.get(PROGRAMS[page])
    if not path:
        testcase.fail(f"{PROGRAMS[page]} does not name the built {page}")
    return path


def usage_forms(testcase, page):
    """Runs the program without arguments and returns the forms of its usage text."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("TOLVENAR_")}
    run = subprocess.run([program_path(testcase, page)], capture_output=True, env=env, timeout=120)
    testcase.assertEqual(run.returncode, 0, f"{page} without arguments")
    text = run.stdout.decode("utf-8")
    forms = [(m.group(1), form_options(m.group(2)))
             for m in re.finditer(r"^usage : (\S+) (.*)$", text, flags=re.M)]
    testcase.assertTrue(forms, f"{page} printed no usage text:\n{text}")
    return forms


class ManPagesTest(unittest.TestCase):
    def test_options_match_the_usage_text(self):
        for page_name in PROGRAMS:
            with self.subTest(page=page_name):
                page = Page(page_name)
                forms = usage_forms(self, page_name)
                usage_letters = {letter for _, options in forms for letter, _ in options}
                self.assertEqual(page.synopsis_forms(), forms, "SYNOPSIS against the usage text")
                self.assertEqual(page.option_tags(), usage_letters, "OPTIONS against the usage text")
                self.assertLessEqual(page.named_options(), usage_letters,
                                     "options the page names that the program lacks")

    def test_environment_lists_the_variables_the_program_reads(self):
        for page_name in PROGRAMS:
            with self.subTest(page=page_name):
                binary = Path(program_path(self, page_name)).read_bytes()
                read = {v.decode() for v in re.findall(rb"TOLVENAR_[A-Z0-9_]+", binary)}
                self.assertTrue(read, f"{page_name} names no TOLVENAR_ variable")
                self.assertEqual(Page(page_name).environment_variables(), read)

    def test_option_dashes_are_escaped(self):
        for page_name in PAGES:
            with self.subTest(page=page_name):
                for number, line in enumerate(Page(page_name).source.splitlines(), 1):
                    if line.startswith('.\\"'):
                        continue
                    self.assertIsNone(re.search(r"(?<![\\\w-])-[A-Za-z]", line),
                                      f"{page_name}.1:{number}: write \\- for an option's dash: {line}")

    def test_man_and_lexgrog_find_nothing_to_report(self):
        env = dict(os.environ, LC_ALL="C.UTF-8", MANROFFSEQ="")
        for page_name in PAGES:
            path = MAN_DIR / f"{page_name}.1"
            for width in ("80", "120"):
                with self.subTest(page=page_name, width=width):
                    run = subprocess.run(["man", "--warnings", "-E", "UTF-8", "-l", "-Tutf8", "-Z", str(path)],
                                         capture_output=True, env=dict(env, MANWIDTH=width), timeout=120)
                    self.assertEqual((run.returncode, run.stderr.decode()), (0, ""))
            with self.subTest(page=page_name, check="whatis"):
                run = subprocess.run(["lexgrog", str(path)], capture_output=True, env=env, timeout=120)
                self.assertEqual(run.returncode, 0, run.stdout.decode() + run.stderr.decode())
                self.assertIn(f': "{page_name} - ', run.stdout.decode())


if __name__ == "__main__":
    unittest.main()
