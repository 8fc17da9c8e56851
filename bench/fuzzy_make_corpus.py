#!/usr/bin/env python3
"""Writes fuzzy_menu_titles.txt: 10,000 menu-item titles built from menu-like words.

Deterministic (fixed seed). Most titles are ASCII; about one in six ends in an ellipsis and a few
carry accented or non-Latin words, as real menus of localised applications do.
"""
import random

random.seed(20240511)

verbs = """Open Save Close Print Export Import Copy Cut Paste Delete Duplicate Rename Move Show Hide
Toggle Insert Find Replace Select Undo Redo Zoom Reset Revert Share Send Sort Filter Group Ungroup
Lock Unlock Merge Split Align Rotate Flip Crop Resize Format Convert Check Run Stop Build Debug
Attach Detach Bookmark Archive Restore Refresh Reload Clear Mark Collapse Expand Enter Exit Reveal
Compare Publish Sync Bring Send Minimize Fill Preview Convert Encode Decode Indent Outdent Comment""".split()
objects = """File Window Tab Document Selection Line Lines Word Paragraph Page Pages Sidebar Toolbar Status
Bar Inspector Font Fonts Colors Layer Layers Image Table Row Rows Column Columns Cell Cells Link
Bookmark Bookmarks History Downloads Project Folder Item Items Message Messages Mailbox Note Notes
Event Calendar Contact Track Playlist Clip Marker Region Slide Slides Shape Shapes Object Objects
Style Styles Template Comment Comments Breakpoint Breakpoints Terminal Console Editor Tabs Panel
Panels Group Groups Block Symbol Symbols Scheme Target Build Branch Commit Changes Tag Tags""".split()
modifiers = """All Next Previous Current Selected Recent Other New Left Right Up Down Above Below Back
Front Default Original Actual Full Clean Plain Rich Bold Italic Underline Hidden Visible""".split()
tails = """as PDF|as HTML|as Plain Text|to Clipboard|in Finder|in New Window|in New Tab|with Encoding|
from Template|to Front|to Back|by Name|by Date|by Size|by Kind|Settings|Preferences|Options|
Mode|Window|Panel|Sheet|View|Overview|Ruler|Guides|Grid|Line Numbers|Invisibles|Minimap|Spelling
and Grammar|Substitutions|Transformations|Speech|Emoji & Symbols|Full Screen""".replace("\n", "").split("|")
accented = ["Café", "Résumé", "Überblick", "Größe", "Ändern", "Éditer", "Fenêtre", "Aperçu",
            "Déplacer", "Ordner öffnen", "Ελληνικά", "Русский", "日本語", "Mañana"]
files = """report notes draft invoice budget README main config index readme todo agenda letter summary
chapter photo scan slides paper thesis""".split()
exts = "txt md pdf cpp h py json html png docx".split()

def title():
    r = random.random()
    if r < 0.35:
        t = f"{random.choice(verbs)} {random.choice(objects)}"
    elif r < 0.55:
        t = f"{random.choice(verbs)} {random.choice(modifiers)} {random.choice(objects)}"
    elif r < 0.75:
        t = f"{random.choice(verbs)} {random.choice(tails)}"
    elif r < 0.85:
        t = f"{random.choice(objects)} {random.choice(tails)}"
    elif r < 0.95:
        # Recent documents and paths, as "Open Recent" submenus show them.
        t = f"{random.choice(files)}-{random.randint(1, 99)}.{random.choice(exts)}"
        if random.random() < 0.5:
            t = f"~/Documents/{random.choice(files)}/{t}"
    else:
        t = f"{random.choice(verbs)} {random.choice(accented)}"
    if random.random() < 0.17:
        t += "\u2026"
    return t

with open("fuzzy_menu_titles.txt", "w", encoding="utf-8") as out:
    for _ in range(10000):
        out.write(title() + "\n")
