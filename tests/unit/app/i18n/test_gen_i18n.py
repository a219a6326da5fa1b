"""The translation generator refuses bad input, naming the file and the key."""

import json
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..",
                      "scripts", "gen_i18n.py")

BASE = {
    "appName": "Zentrove",
    "general": {"open": "Open", "error": "Error"},
    "tray": {"open": "@:general.open"},
    "receivePage": {"subTitle(n:int)": {"one": "a file", "other": "{n} files"}},
    "apkPickerPage": {"apps(n:int)": "{n} Apps"},
    "aliasGenerator": {"fruits": ["Apple"]},
}


def run(files: dict) -> subprocess.CompletedProcess:
    with tempfile.TemporaryDirectory() as folder:
        for name, content in files.items():
            with open(os.path.join(folder, name), "w", encoding="utf-8") as f:
                f.write(content if isinstance(content, str) else json.dumps(content))
        return subprocess.run(
            [sys.executable, SCRIPT, "--input", folder, "--out", os.path.join(folder, "gen")],
            capture_output=True, text=True)


def with_base(**changes) -> dict:
    base = json.loads(json.dumps(BASE))
    for path, value in changes.items():
        section, _, key = path.partition("__")
        if key:
            base.setdefault(section, {})[key] = value
        else:
            base[section] = value
    return base


class GeneratorRejectsBadInput(unittest.TestCase):
    CASES = [
        # (name, files, words the error must hold)
        ("unknown key in a locale", {"de.json": {"general": {"opne": "Öffnen"}}},
         ["de.json", "general.opne", "unknown to English"]),
        ("unknown section in a locale", {"de.json": {"genral": {"open": "Öffnen"}}},
         ["genral", "unknown to English"]),
        ("placeholder of a locale is not a parameter",
         {"de.json": {"apkPickerPage": {"apps": "{count} Apps"}}},
         ["apkPickerPage.apps", "{count}", "not a parameter"]),
        ("placeholder in English text without parameters",
         {"en.json": with_base(general__error="Error {code}")},
         ["general.error", "{code}"]),
        ("plural given as plain text", {"fr.json": {"receivePage": {"subTitle": "{n} files"}}},
         ["receivePage.subTitle", "plural needs its forms"]),
        ("plural without other", {"fr.json": {"receivePage": {"subTitle": {"one": "a file"}}}},
         ["receivePage.subTitle", "'other'"]),
        ("plural with an unknown form",
         {"fr.json": {"receivePage": {"subTitle": {"single": "x", "other": "y"}}}},
         ["'single' is not a plural form"]),
        ("link to a missing key", {"en.json": with_base(tray__open="@:general.opne")},
         ["tray.open", "missing key 'general.opne'"]),
        ("link cycle in a locale",
         {"de.json": {"general": {"open": "@:tray.open"}}},
         ["de.json", "link cycle"]),
        ("link to a key with parameters",
         {"de.json": {"general": {"open": "@:apkPickerPage.apps"}}},
         ["not a plain text"]),
        ("parameters redeclared differently",
         {"de.json": {"apkPickerPage": {"apps(count:int)": "{count} Apps"}}},
         ["parameters differ"]),
        ("list given as text", {"de.json": {"aliasGenerator": {"fruits": "Apfel"}}},
         ["aliasGenerator.fruits", "word list"]),
        ("file of an unsupported locale", {"sv.json": {}}, ["sv.json", "not a supported locale"]),
        ("duplicate key", {"de.json": '{"general": {"open": "A", "open": "B"}}'},
         ["'open' appears twice"]),
        ("broken JSON", {"de.json": '{"general": '}, ["de.json", "not valid JSON"]),
    ]

    def test_each_bad_input_fails_with_its_reason(self):
        for name, files, words in self.CASES:
            with self.subTest(name):
                inputs = {"en.json": BASE, **files}
                result = run(inputs)
                self.assertEqual(result.returncode, 1, result.stderr)
                for word in words:
                    self.assertIn(word, result.stderr)

    def test_good_input_generates_every_locale(self):
        result = run({"en.json": BASE, "de.json": {"general": {"open": "Öffnen"}}})
        self.assertEqual(result.returncode, 0, result.stderr)

    def test_real_translation_files_pass(self):
        folder = os.path.join(os.path.dirname(SCRIPT), "..", "app", "i18n")
        with tempfile.TemporaryDirectory() as out:
            result = subprocess.run([sys.executable, SCRIPT, "--input", folder, "--out", out],
                                    capture_output=True, text=True)
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertEqual(len([f for f in os.listdir(out) if f.endswith(".g.cpp")]), 27)


if __name__ == "__main__":
    unittest.main()
