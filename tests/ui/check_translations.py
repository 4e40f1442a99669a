#!/usr/bin/python3
"""The English catalogue against the sources: a text shown by the dialog
program cannot ship without its English.

  check_translations.py SOURCE_DIR

Fails when
- a text marked for translation in the code (a fresh lupdate run over the
  dialog program's rooms, scripts/update-catalogue.sh) is missing from
  resources/vexlo_en.ts, unfinished or empty there, or the catalogue holds a
  text the code no longer has;
- a translation does not keep its source's arguments (%1, %2, ...), a file
  filter's patterns ("|*.avi||"), or has more than one mnemonic;
- a Japanese string literal in the code of the dialog program (the engine's
  and the settings' texts included, which reach the user through the boxes and
  the lists) is no part of any source text of the catalogue: a text that was
  never marked for translation.
"""

import os
import re
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

SOURCE_DIR = sys.argv[1]
CATALOGUE = os.path.join(SOURCE_DIR, "resources", "vexlo_en.ts")
CODE_ROOMS = ["app", "engine", "platform", "resources", "settings", "ui"]
JAPANESE = re.compile("[\u3000-\u30ff\u3400-\u9fff\uff00-\uffef]")
# Japanese literals that are no text for the user: the dialog font's face
# and the character the boxes measure their width by.
NOT_TEXTS = {"ＭＳ Ｐゴシック", "あ"}

problems = []


def messages(path):
    """{(context, source, comment): translation or None when unfinished}."""
    found = {}
    for context in ET.parse(path).getroot():
        name = context.findtext("name")
        for message in context.findall("message"):
            translation = message.find("translation")
            finished = translation.get("type") not in ("unfinished", "obsolete", "vanished")
            text = translation.text if finished and translation.text else None
            found[(name, message.findtext("source"), message.findtext("comment"))] = text
    return found


def shown(key):
    context, source, comment = key
    return f"{context}: {source!r}" + (f" ({comment})" if comment else "")


committed = messages(CATALOGUE)
with tempfile.TemporaryDirectory() as scratch:
    fresh_path = os.path.join(scratch, "fresh_en.ts")
    subprocess.run([os.path.join(SOURCE_DIR, "scripts", "update-catalogue.sh"), fresh_path],
                   check=True)
    fresh = messages(fresh_path)

for key in fresh:
    if key not in committed:
        problems.append(f"not in the catalogue: {shown(key)}")
    elif committed[key] is None:
        problems.append(f"no English: {shown(key)}")
for key in committed:
    if key not in fresh:
        problems.append(f"in the catalogue but no longer in the code: {shown(key)}")

for key, translation in committed.items():
    if translation is None:
        continue
    source = key[1]
    arguments = sorted(re.findall(r"%\d", source))
    if sorted(re.findall(r"%\d", translation)) != arguments:
        problems.append(f"the English does not keep the arguments {arguments}: {shown(key)}")
    if "|" in source and source[source.index("|"):] != translation[translation.find("|"):]:
        problems.append(f"the English does not keep the filter's patterns: {shown(key)}")
    if len(re.findall(r"&[^&]", translation.replace("&&", ""))) > 1:
        problems.append(f"more than one mnemonic in {translation!r}: {shown(key)}")

sources = [key[1] for key in committed]
literal = re.compile(r'"((?:[^"\\\n]|\\.)*)"')
for room in CODE_ROOMS:
    for folder, _, files in os.walk(os.path.join(SOURCE_DIR, room)):
        for file in sorted(files):
            if not file.endswith((".cpp", ".h")):
                continue
            path = os.path.join(folder, file)
            with open(path, encoding="utf-8") as code:
                for number, line in enumerate(code, 1):
                    # Comments are the developers' words, not the user's.
                    line = re.sub(r"^\s*//.*", "", line)
                    line = re.sub(r"\s//\s.*$", "", line)
                    for match in literal.finditer(line):
                        text = match.group(1).encode().decode("unicode_escape").encode(
                            "latin-1").decode("utf-8")
                        if not JAPANESE.search(text) or text in NOT_TEXTS:
                            continue
                        if not any(text in source for source in sources):
                            where = os.path.relpath(path, SOURCE_DIR)
                            problems.append(f"{where}:{number}: {text!r} is in no source "
                                            "text of the catalogue (never marked for "
                                            "translation?)")

if problems:
    print("The English catalogue does not cover the program's texts "
          "(scripts/update-catalogue.sh adds what is new; then translate it):",
          file=sys.stderr)
    for problem in problems:
        print("  " + problem, file=sys.stderr)
    sys.exit(1)
print(f"check_translations: {len(committed)} texts, each with its English")
