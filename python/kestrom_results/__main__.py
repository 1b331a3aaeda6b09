"""kestrom-results FILE, or python3 -m kestrom_results FILE: one CSV row per
vector of FILE."""
import sys

from kestrom_results import main


def command():
    return main(sys.argv)


if __name__ == "__main__":
    sys.exit(command())
