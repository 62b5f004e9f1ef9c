"""The facts of tests/data/known_answers.json, which the unit tests read too: the eight algorithms
in canonical order, with their command-line names, their names in the result document, and their
published digests of no bytes ("empty") and of the three bytes abc ("abc"), in lower-case hex."""

import json
from pathlib import Path

_FILE = Path(__file__).resolve().parent.parent / "data" / "known_answers.json"

ALGORITHMS = json.loads(_FILE.read_text())["algorithms"]
OPTION_NAMES = [algorithm["option_name"] for algorithm in ALGORITHMS]
DISPLAY_NAMES = [algorithm["display_name"] for algorithm in ALGORITHMS]
BY_OPTION_NAME = {algorithm["option_name"]: algorithm for algorithm in ALGORITHMS}


def display_name(option_name):
    return BY_OPTION_NAME[option_name]["display_name"]
