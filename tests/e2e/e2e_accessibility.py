#!/usr/bin/python3
"""The real program as a screen reader meets it: its objects read over the
accessibility bus (AT-SPI) with pyatspi, under one locale.

  e2e_accessibility.py PROGRAM CATALOGUE SLOW_DECODING_LIBRARY LONG_FILM LANG

Run by e2e_accessibility.sh, inside a private D-Bus session with the
accessibility bus up and an X server in DISPLAY. LANG is what the program is
started with (LC_ALL, LC_MESSAGES and LANGUAGE taken away): under an English
(or German, or any other) locale no label, button, box or window text may be
Japanese; under ja_JP and C the program's own Japanese texts are shown. In every language each edit
field and drop-down list is named by its label, the dialog and the progress
window carry a description, and the progress bar gives its value. The boxes
are met as a user meets them: the confirmation, the engine's box and the
failure box for a file that is no AVI file (one of them names it), the
replace prompt, the about box
from the system menu, and the progress window of a long extraction (its
decoding slowed down while a flag file exists, so that it runs until it is
cancelled, however fast the machine).

Every wait polls the bus until what it waits for is there, within a generous
limit: a loaded machine only makes the test slower.
"""

import os
import re
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ET

import pyatspi

PROGRAM, CATALOGUE, SLOW_LIBRARY, LONG_FILM, LANG = sys.argv[1:6]
# Japanese for ja and the plain C locale, English for every other language.
ENGLISH = not re.match(r"(ja|C|POSIX)([._@]|$)", LANG)
WAIT_SECONDS = 90

JAPANESE = re.compile("[\u3000-\u30ff\u3400-\u9fff\uff00-\uffef]")
TEXT_ROLES = {
    pyatspi.ROLE_LABEL, pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_DIALOG, pyatspi.ROLE_ALERT,
    pyatspi.ROLE_FRAME, pyatspi.ROLE_IMAGE, pyatspi.ROLE_LIST_ITEM, pyatspi.ROLE_MENU_ITEM,
    pyatspi.ROLE_PROGRESS_BAR, pyatspi.ROLE_TEXT, pyatspi.ROLE_COMBO_BOX,
}
FIELD_ROLES = {pyatspi.ROLE_TEXT, pyatspi.ROLE_COMBO_BOX}


def fail(message):
    print(f"e2e_accessibility ({LANG}): {message}", file=sys.stderr)
    sys.exit(1)


def wait_for(what, probe, seconds=WAIT_SECONDS):
    """Polls probe() until it gives something true, and returns that."""
    deadline = time.monotonic() + seconds
    while True:
        try:
            found = probe()
        except Exception:  # an object gone between two calls: look again
            found = None
        if found:
            return found
        if time.monotonic() > deadline:
            describe_desktop()
            fail(f"gave up waiting for {what} after {seconds} s")
        time.sleep(0.1)


def describe_desktop():
    """What the bus shows at a failure: each application's windows."""
    try:
        desktop = pyatspi.Registry.getDesktop(0)
        desktop.clear_cache()
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            if app is None:
                continue
            app.clear_cache()
            windows_seen = [(w.getRoleName(), w.name, w.getState().contains(pyatspi.STATE_SHOWING))
                            for w in (app.getChildAtIndex(j) for j in range(app.childCount)) if w]
            print(f"  on the bus: {app.name!r} (pid {app.get_process_id()}): {windows_seen}",
                  file=sys.stderr)
    except Exception as error:
        print(f"  the bus could not be read: {error}", file=sys.stderr)


def strip_mnemonic(text):
    return re.sub(r"&(.)", r"\1", text)


def catalogue_texts():
    """The sources and translations of the template texts, as shown."""
    sources, translations = set(), set()
    for context in ET.parse(CATALOGUE).getroot():
        if context.findtext("name") != "Resources":
            continue
        for message in context.findall("message"):
            sources.add(strip_mnemonic(message.findtext("source")))
            translations.add(strip_mnemonic(message.findtext("translation")))
    return sources, translations


# ------------------------------------------------------------------ the tree

def objects(root):
    """Every object under root (root included), depth first."""
    found, stack = [], [root]
    while stack:
        node = stack.pop()
        if node is None:
            continue
        found.append(node)
        try:
            stack.extend(reversed([node.getChildAtIndex(i) for i in range(node.childCount)]))
        except Exception:
            pass
    return found


def application(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    # Nothing here runs the main loop that would bring the cache the bus's
    # news (an application that registered since the last look): read anew.
    desktop.clear_cache()
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.get_process_id() == pid:
            app.clear_cache()
            return app
    return None


def windows(pid):
    """The program's windows that are showing, as (name, window)."""
    app = application(pid)
    if app is None:
        return []
    shown = []
    for i in range(app.childCount):
        window = app.getChildAtIndex(i)
        if window is not None and window.getState().contains(pyatspi.STATE_SHOWING):
            shown.append((window.name, window))
    return shown


def showing(pid, names):
    return any(name in names for name, _ in windows(pid))


def window_named(pid, names, what, test=lambda window: True):
    return wait_for(what, lambda: next(
        (w for n, w in windows(pid) if n in names and test(w)), None))


def of_role(root, *roles):
    return [node for node in objects(root) if node.getRole() in roles]


def press(root, *names):
    """Presses the button whose name (mnemonic taken away) is one of names."""
    for button in of_role(root, pyatspi.ROLE_PUSH_BUTTON):
        if button.name in names:
            action = button.queryAction()
            for i in range(action.nActions):
                if action.getName(i) in ("Press", "press", "click"):
                    action.doAction(i)
                    return
            action.doAction(0)
            return
    fail(f"no button {names} in {root.name!r}: "
         f"{[b.name for b in of_role(root, pyatspi.ROLE_PUSH_BUTTON)]}")


def texts(root):
    """(role, name, description) of every object that shows words."""
    found = []
    for node in objects(root):
        if node.getRole() in TEXT_ROLES:
            found.append((node.getRoleName(), node.name or "", node.description or ""))
    return found


def check_language(root, what):
    """English: no Japanese in any name or description. Japanese: some."""
    shown = texts(root)
    if ENGLISH:
        japanese = [t for t in shown if JAPANESE.search(t[1]) or JAPANESE.search(t[2])]
        # A text field's name is its label; its contents (a path) are the user's.
        if japanese:
            fail(f"Japanese in {what}: {japanese}")
    elif not any(JAPANESE.search(t[1]) for t in shown):
        fail(f"no Japanese in {what}: {shown}")
    return shown


def label_of(field):
    for relation in field.getRelationSet():
        if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY:
            return relation.getTarget(0)
    return None


# ---------------------------------------------------------------- the checks

def check_main_dialog(dialog):
    shown = check_language(dialog, "the main dialog")
    sources, translations = catalogue_texts()
    expected = translations if ENGLISH else sources
    buttons = {t[1] for t in shown if t[0] == "push button"}
    labels = {t[1] for t in shown if t[0] == "label"}
    want_buttons = {"Quit", "Browse…", "Extract"} if ENGLISH else {"終了", "参照", "抽出"}
    if buttons != want_buttons:
        fail(f"the buttons read {sorted(buttons)}, not {sorted(want_buttons)}")
    if not labels <= expected:
        fail(f"labels that are not the catalogue's {'English' if ENGLISH else 'sources'}: "
             f"{sorted(labels - expected)}")
    rows = {t[1] for t in shown if t[0] == "list item"}
    want_rows = {"Mono", "Stereo"} if ENGLISH else {"モノラル", "ステレオ"}
    if not want_rows <= rows:
        fail(f"the channel rows read {sorted(rows)}")
    if not dialog.description:
        fail("the dialog has no description")

    fields = of_role(dialog, *FIELD_ROLES)
    if len(fields) != 6:
        fail(f"{len(fields)} fields and lists, not 6: {[f.name for f in fields]}")
    for field in fields:
        label = label_of(field)
        if label is None or not field.name or field.name != label.name:
            fail(f"the {field.getRoleName()} {field.name!r} is not named by its label "
                 f"{label.name if label else None!r}")
    browse = [b for b in of_role(dialog, pyatspi.ROLE_PUSH_BUTTON) if b.name in ("Browse…", "参照")]
    descriptions = {b.description for b in browse}
    if len(browse) != 2 or len(descriptions) != 2 or "" in descriptions:
        fail(f"the browse buttons are not told apart: {descriptions}")
    images = of_role(dialog, pyatspi.ROLE_IMAGE)
    if not images or not all(image.name for image in images):
        fail("the banner has no text alternative")


def set_field(dialog, label_text, text):
    for field in of_role(dialog, pyatspi.ROLE_TEXT):
        if field.name.startswith(label_text):
            field.queryEditableText().setTextContents(text)
            return
    fail(f"no field {label_text!r}")


def xdotool(*arguments):
    subprocess.run(["xdotool", *arguments], check=False, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)


def main():
    work = tempfile.mkdtemp(prefix="vexlo-a11y-")
    config = os.path.join(work, "config")
    os.makedirs(os.path.join(config, "Tembrix"))
    not_a_film = os.path.join(work, "holiday.avi")
    with open(not_a_film, "w") as file:
        file.write("not a film\n")
    notes = os.path.join(work, "notes.txt")
    with open(notes, "w") as file:
        file.write("my notes\n")
    output = os.path.join(work, "holiday.wav")
    with open(os.path.join(config, "Tembrix", "Vexlo.reg"), "w") as file:
        file.write("REGEDIT4\n\n[HKEY_CURRENT_USER\\software\\Tembrix\\Vexlo\\Settings]\n"
                   f'"AVI"="{not_a_film}"\n"WAVE"="{output}"\n')
    slowed = os.path.join(work, "slow")
    open(slowed, "w").close()

    environment = {k: v for k, v in os.environ.items()
                   if k not in ("LC_ALL", "LC_MESSAGES", "LANGUAGE")}
    environment.update(LANG=LANG, XDG_CONFIG_HOME=config, QT_QPA_PLATFORM="xcb",
                       QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_ACCESSIBILITY="1",
                       LD_PRELOAD=SLOW_LIBRARY, VEXLO_SLOW_DECODING=slowed)
    program = subprocess.Popen([PROGRAM], env=environment)
    try:
        run(program.pid, work, not_a_film, notes)
    finally:
        program.kill()
        program.wait()


def run(pid, work, not_a_film, notes):
    main_names = {"Vexlo"}
    main = window_named(pid, main_names, "the main dialog")
    wait_for("the dialog's controls",
             lambda: len(of_role(main, pyatspi.ROLE_PUSH_BUTTON)) == 4 and
             len(of_role(main, pyatspi.ROLE_LIST_ITEM)) >= 13)
    check_main_dialog(main)

    confirm_names = {"Confirm"} if ENGLISH else {"確認"}
    error_names = {"Error"} if ENGLISH else {"エラー"}
    yes, no, ok = (("Yes",), ("No",), ("OK",)) if ENGLISH else (("はい(Y)",), ("いいえ(N)",), ("OK",))

    # A file that is no AVI file: the confirmation, the engine's box, then the
    # failure box whose reason names the file.
    press(main, "Extract", "抽出")
    box = window_named(pid, confirm_names, "the confirmation box")
    check_language(box, "the confirmation box")
    press(box, *yes)
    box = window_named(pid, error_names, "the engine's box")
    engine_texts = check_language(box, "the engine's box")
    press(box, *ok)
    box = window_named(pid, error_names, "the failure box",
                       lambda w: texts(w) != engine_texts)
    failure = check_language(box, "the failure box")
    # The reason, which names the file, is told once: under the engine's box
    # when it came with one, else under the failure box.
    if not any("holiday.avi" in t[1] for t in engine_texts + failure):
        fail(f"no box names the file: {engine_texts} {failure}")
    press(box, *ok)
    wait_for("the failure box to close", lambda: not showing(pid, error_names))

    # The replace prompt, for a film whose output is some other file.
    set_field(main, "Input AVI" if ENGLISH else "AVI FileName", LONG_FILM)
    set_field(main, "Output WAVE" if ENGLISH else "Wave FileName", notes)
    press(main, "Extract", "抽出")
    box = window_named(pid, confirm_names, "the confirmation box")
    press(box, *yes)
    box = window_named(pid, confirm_names, "the replace prompt",
                       lambda w: any("notes.txt" in t[1] for t in texts(w)))
    check_language(box, "the replace prompt")
    press(box, *no)
    wait_for("the replace prompt to close", lambda: not showing(pid, confirm_names))

    # The about box from the system menu: the Menu key, then A. The menu is
    # a popup, which the bus does not list (its items are checked in
    # test_translations); it is waited for as a second window of the
    # program, and asked for again if it never came.
    about_names = {"About Vexlo"} if ENGLISH else {"ﾊﾞｰｼﾞｮﾝ情報"}
    def x_windows():
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)],
                               capture_output=True, text=True, check=False).stdout.split()
        return set(found)
    box = None
    for _ in range(5):
        before = x_windows()
        xdotool("search", "--onlyvisible", "--name", "^Vexlo$", "windowfocus", "--sync")
        xdotool("key", "Menu")
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline and not (x_windows() - before):
            time.sleep(0.1)
        if not (x_windows() - before):
            continue
        xdotool("key", "a")
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline and box is None:
            box = next((w for n, w in windows(pid) if n in about_names), None)
            time.sleep(0.1)
        if box is not None:
            break
        xdotool("key", "Escape")
    if box is None:
        fail("the Menu key and A did not open the about box")
    check_language(box, "the about box")
    press(box, *ok)
    wait_for("the about box to close", lambda: not showing(pid, about_names))

    # The progress window of a long extraction, then its cancel.
    set_field(main, "Output WAVE" if ENGLISH else "Wave FileName",
              os.path.join(work, "long.wav"))
    press(main, "Extract", "抽出")
    box = window_named(pid, confirm_names, "the confirmation box")
    press(box, *yes)
    progress_names = {"Extracting"} if ENGLISH else {"抽出中"}
    window = window_named(pid, progress_names, "the progress window")
    check_language(window, "the progress window")
    if not window.description:
        fail("the progress window has no description")
    bar = wait_for("the progress bar", lambda: of_role(window, pyatspi.ROLE_PROGRESS_BAR))[0]
    if not bar.name:
        fail("the progress bar has no name")
    # The reading comes first and is not slowed down: the bar moves.
    def moved():
        value = bar.queryValue()
        shown = (value.minimumValue, value.currentValue, value.maximumValue)
        return shown if shown[0] <= 0 < shown[1] <= shown[2] else None
    _, current, maximum = wait_for("the progress bar's value to move", moved)
    press(window, "Cancel", "キャンセル")
    wait_for("the progress window to close", lambda: not showing(pid, progress_names))
    print(f"e2e_accessibility ({LANG}): the dialog, five boxes and the progress window read "
          f"as they should; the bar stood at {current:.0f} of {maximum:.0f}")


if __name__ == "__main__":
    main()
