"""The version is the project's, from project() in the top CMakeLists.txt;
an unpacked source distribution, which has no CMakeLists.txt, keeps the one
it was made with."""
import pathlib
import re

from setuptools import setup

here = pathlib.Path(__file__).resolve().parent
cmake = here.parent / "CMakeLists.txt"
if cmake.exists():
    version = re.search(r"^project\(\S+ VERSION ([0-9.]+)", cmake.read_text(), re.M).group(1)
else:
    version = re.search(r"^Version: (\S+)", (here / "PKG-INFO").read_text(), re.M).group(1)
setup(version=version)
