"""Prints a test module's test methods, one a line: the id unittest runs, a blank, and the name
shown (Class.test_x, or test_x where the module has a single test class)."""

import sys
import unittest


def ids(suite):
    for item in suite:
        if isinstance(item, unittest.TestSuite):
            yield from ids(item)
        else:
            yield item.id()


def main():
    module = sys.argv[1]
    loader = unittest.TestLoader()
    found = list(ids(loader.loadTestsFromName(module)))
    if loader.errors:
        sys.exit("\n".join(loader.errors))
    if not found:
        sys.exit("%s: no test" % module)
    classes = {i.rsplit(".", 1)[0] for i in found}
    for i in found:
        shown = i[len(module) + 1:]
        print(i, shown if len(classes) > 1 else shown.split(".", 1)[1])


if __name__ == "__main__":
    main()
