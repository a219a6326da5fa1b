#!/usr/bin/env python3
"""Turns the translation files of app/i18n into C++ tables and a typed accessor.

One JSON file per locale, named by its language tag (en.json, pt-BR.json, ...). en.json is the
base: it declares every key, and a key's parameters in its name ("apps(n:int)", "size(curr, n)";
untyped parameters are texts). Values:
  "text"                       a text; {name} stands for a parameter
  "@:section.key"              a link: the text of another key of the same locale
  ["a", "b"]                   a word list
  {"one": "..", "other": ".."} a plural text (on a key with parameters; the first is the count)
  {...}                        a section (on a key without parameters)
Other locales write keys by bare name and translate any subset; everything else falls back to
English. Any mistake stops the build with a message naming the file and the key.

  gen_i18n.py --input app/i18n --out <build>/app/gen
  gen_i18n.py --list-outputs --out <build>/app/gen
  gen_i18n.py --input app/i18n --table <file.json> --symbol kName --out-cpp <file.cpp>
"""

from __future__ import annotations

import argparse
import json
import keyword
import os
import re
import sys
from dataclasses import dataclass, field

# The supported locales in their fixed order; the C++ side checks the count.
LOCALES = [
    "en", "ar", "bn", "de", "es-ES", "fa", "fr", "hi", "id", "it", "ja", "ko", "ms", "nl", "pl",
    "pt-BR", "pt-PT", "ru", "th", "tr", "uk", "ur", "vi", "zh-CN", "zh-HK", "zh-TW",
]
PLURAL_FORMS = ["zero", "one", "two", "few", "many", "other"]
CPP_KEYWORDS = {
    "alignas", "alignof", "and", "asm", "auto", "bool", "break", "case", "catch", "char",
    "class", "const", "constexpr", "continue", "default", "delete", "do", "double", "else",
    "enum", "explicit", "export", "extern", "false", "float", "for", "friend", "goto", "if",
    "inline", "int", "long", "mutable", "namespace", "new", "noexcept", "not", "nullptr",
    "operator", "or", "private", "protected", "public", "register", "return", "short", "signed",
    "sizeof", "static", "struct", "switch", "template", "this", "throw", "true", "try",
    "typedef", "typename", "union", "unsigned", "using", "virtual", "void", "volatile", "while",
    "xor",
}
# A parameter's mark inside a generated pattern: this byte, then '0' + the parameter's index.
PARAM_MARK = "\x01"

IDENT = r"[A-Za-z_][A-Za-z0-9_]*"
KEY_RE = re.compile(rf"^({IDENT})(?:\((.*)\))?$")
PARAM_RE = re.compile(rf"^({IDENT})(?::(int))?$")
PLACEHOLDER_RE = re.compile(r"\{(" + IDENT + r")\}")
LINK_PREFIX = "@:"


class I18nError(Exception):
    pass


@dataclass
class Param:
    name: str
    is_int: bool


@dataclass
class Leaf:
    path: str
    name: str
    kind: str  # text, link, list, plural
    params: list[Param] = field(default_factory=list)


@dataclass
class Section:
    path: str
    name: str
    leaves: list[Leaf] = field(default_factory=list)
    children: list["Section"] = field(default_factory=list)


@dataclass
class Entry:
    kind: str  # text, link, list, plural
    text: str | None = None
    link: str | None = None
    items: list[str] | None = None
    forms: dict[str, str] | None = None


def fail(where: str, message: str) -> None:
    raise I18nError(f"{where}: {message}")


def load_json(path: str):
    def no_duplicates(pairs):
        seen = {}
        for key, value in pairs:
            if key in seen:
                fail(path, f"key '{key}' appears twice")
            seen[key] = value
        return seen

    try:
        with open(path, encoding="utf-8") as f:
            data = json.load(f, object_pairs_hook=no_duplicates)
    except json.JSONDecodeError as e:
        fail(path, f"not valid JSON: {e}")
    if not isinstance(data, dict):
        fail(path, "the file must hold one JSON object")
    return data


def join(prefix: str, name: str) -> str:
    return f"{prefix}.{name}" if prefix else name


def parse_key(where: str, raw: str) -> tuple[str, list[Param] | None]:
    m = KEY_RE.match(raw)
    if not m:
        fail(where, f"'{raw}' is not a key name")
    name, params_text = m.group(1), m.group(2)
    if params_text is None:
        return name, None
    params = []
    for part in [p.strip() for p in params_text.split(",")] if params_text.strip() else []:
        pm = PARAM_RE.match(part)
        if not pm:
            fail(where, f"'{part}' is not a parameter (write name or name:int)")
        if any(p.name == pm.group(1) for p in params):
            fail(where, f"parameter '{pm.group(1)}' is declared twice")
        params.append(Param(pm.group(1), pm.group(2) == "int"))
    return name, params


def check_placeholders(where: str, text: str, params: list[Param]) -> None:
    names = {p.name for p in params}
    for m in PLACEHOLDER_RE.finditer(text):
        if m.group(1) not in names:
            fail(where, f"placeholder {{{m.group(1)}}} is not a parameter of this key")
    if PARAM_MARK in text:
        fail(where, "the text holds a control character reserved for parameters")


def read_value(where: str, value, leaf: Leaf) -> Entry:
    """One locale's value of a known leaf, checked against the leaf's kind and parameters."""
    if isinstance(value, str):
        if value.startswith(LINK_PREFIX):
            if leaf.kind in ("list", "plural") or leaf.params:
                fail(where, "only a key without parameters can be a link")
            return Entry("link", link=value[len(LINK_PREFIX):])
        if leaf.kind == "plural":
            fail(where, "a plural needs its forms (an object such as {\"one\": .., \"other\": ..})")
        if leaf.kind == "list":
            fail(where, "a word list needs a JSON array of texts")
        check_placeholders(where, value, leaf.params)
        return Entry("text", text=value)
    if isinstance(value, list):
        if leaf.kind != "list":
            fail(where, "a list is given for a key that is not a word list")
        if not all(isinstance(item, str) for item in value):
            fail(where, "a word list holds texts only")
        for item in value:
            check_placeholders(where, item, [])
        return Entry("list", items=list(value))
    if isinstance(value, dict):
        if leaf.kind != "plural":
            fail(where, "plural forms are given for a key that is not a plural")
        unknown = [k for k in value if k not in PLURAL_FORMS]
        if unknown:
            fail(where, f"'{unknown[0]}' is not a plural form ({', '.join(PLURAL_FORMS)})")
        if "other" not in value:
            fail(where, "a plural needs at least its 'other' form")
        for form, text in value.items():
            if not isinstance(text, str):
                fail(f"{where}.{form}", "a plural form is a text")
            check_placeholders(f"{where}.{form}", text, leaf.params)
        return Entry("plural", forms=dict(value))
    fail(where, "a value is a text, a link, a list or an object")


def read_base(path: str, data: dict) -> tuple[Section, dict[str, Entry], dict[str, Leaf]]:
    leaves: dict[str, Leaf] = {}
    entries: dict[str, Entry] = {}

    def walk(obj: dict, prefix: str, name: str) -> Section:
        section = Section(prefix, name)
        for raw, value in obj.items():
            key_name, params = parse_key(f"{path}: {join(prefix, raw)}", raw)
            key_path = join(prefix, key_name)
            where = f"{path}: {key_path}"
            if key_path in leaves or any(c.path == key_path for c in section.children):
                fail(where, "key declared twice")
            if isinstance(value, dict) and params is None:
                section.children.append(walk(value, key_path, key_name))
                continue
            if isinstance(value, dict):
                kind = "plural"
                if not params or not params[0].is_int:
                    fail(where, "a plural's first parameter is its count (n:int)")
            elif isinstance(value, list):
                kind = "list"
                if params:
                    fail(where, "a word list takes no parameters")
            else:
                kind = "text"
            leaf = Leaf(key_path, key_name, kind, params or [])
            entries[key_path] = read_value(where, value, leaf)
            leaves[key_path] = leaf
            section.leaves.append(leaf)
        return section

    return walk(data, "", ""), entries, leaves


def read_locale(path: str, data: dict, base: Section, leaves: dict[str, Leaf]) -> dict[str, Entry]:
    entries: dict[str, Entry] = {}

    def walk(obj: dict, section: Section) -> None:
        for raw, value in obj.items():
            key_name, params = parse_key(f"{path}: {join(section.path, raw)}", raw)
            key_path = join(section.path, key_name)
            where = f"{path}: {key_path}"
            child = next((c for c in section.children if c.name == key_name), None)
            if child is not None:
                if not isinstance(value, dict) or params is not None:
                    fail(where, "is a section in English")
                walk(value, child)
                continue
            leaf = leaves.get(key_path)
            if leaf is None:
                fail(where, "key unknown to English")
            if params is not None and [(p.name, p.is_int) for p in params] != [
                (p.name, p.is_int) for p in leaf.params
            ]:
                fail(where, "parameters differ from English (declare them in English only)")
            entries[key_path] = read_value(where, value, leaf)

    walk(data, base)
    return entries


def check_links(path: str, own: dict[str, Entry], base: dict[str, Entry],
                leaves: dict[str, Leaf]) -> None:
    """Links of one locale (its own entries over English): targets exist, no cycles."""
    def entry(key: str) -> Entry:
        return own.get(key) or base[key]

    for start in leaves:
        seen = [start]
        current = entry(start)
        while current.kind == "link":
            target = current.link
            leaf = leaves.get(target)
            if leaf is None:
                fail(f"{path}: {seen[-1]}", f"link to missing key '{target}'")
            if leaf.kind != "text" or leaf.params:
                fail(f"{path}: {seen[-1]}", f"link to '{target}', which is not a plain text")
            if target in seen:
                fail(f"{path}: {start}", "link cycle " + " -> ".join(seen + [target]))
            seen.append(target)
            current = entry(target)


# ----- C++ output

def cpp_string(text: str, params: list[Param]) -> str:
    """A C++ literal of the text, each {param} replaced by the parameter mark and index."""
    index = {p.name: i for i, p in enumerate(params)}
    text = PLACEHOLDER_RE.sub(lambda m: PARAM_MARK + chr(ord("0") + index[m.group(1)]), text)
    out = []
    for ch in text.encode("utf-8"):
        c = chr(ch)
        if c in "\\\"":
            out.append("\\" + c)
        elif ch < 0x20 or ch >= 0x7F:
            # Bytes outside printable ASCII as escapes: the C++ text holds the exact UTF-8.
            out.append(f"\\{ch:03o}")
        elif c == "?":
            out.append("\\?")  # no trigraphs
        else:
            out.append(c)
    return '"' + "".join(out) + '"'


def enum_name(path: str) -> str:
    return path.replace(".", "_")


def member_name(name: str) -> str:
    return name + "_" if name in CPP_KEYWORDS or keyword.iskeyword(name) else name


def class_name(path: str) -> str:
    if not path:
        return "TranslationsRootEn"
    camel = "".join(part[0].upper() + part[1:] for part in path.split("."))
    return f"Translations{camel}En"


def table_symbol(tag: str) -> str:
    return "kTable" + "".join(p[0].upper() + p[1:].lower() for p in tag.split("-"))


HEADER_NOTE = "// Generated by scripts/gen_i18n.py from app/i18n; do not edit.\n"


def emit_keys_header(leaves: dict[str, Leaf]) -> str:
    lines = [HEADER_NOTE, "#pragma once\n", "#include <cstddef>", "#include <cstdint>\n",
             "namespace zt::app::i18n {\n", "enum class TextKey : std::uint16_t {"]
    lines += [f"  {enum_name(p)}," for p in leaves]
    lines += ["};\n", f"inline constexpr std::size_t kTextKeyCount = {len(leaves)};",
              f"inline constexpr std::size_t kLocaleTableCount = {len(LOCALES)};\n",
              "}  // namespace zt::app::i18n", ""]
    return "\n".join(lines)


def emit_accessor(leaf: Leaf) -> list[str]:
    key = f"TextKey::{enum_name(leaf.path)}"
    name = member_name(leaf.name)
    if leaf.kind == "list":
        return [f"  std::vector<std::string> {name}() const {{ return _root.list({key}); }}"]
    if not leaf.params:
        return [f"  std::string_view {name}() const {{ return _root.text({key}); }}"]
    sig = ", ".join(f"std::int64_t {p.name}" if p.is_int else f"std::string_view {p.name}"
                    for p in leaf.params)
    if leaf.kind == "plural":
        extra = leaf.params[1:]
        body = [f"    return _root.plural({key}, {leaf.params[0].name}"
                + ("" if not extra else ", {" + ", ".join(arg_text(p) for p in extra) + "}")
                + ");"]
    else:
        body = ["    return _root.format(" + key + ", {"
                + ", ".join(arg_text(p) for p in leaf.params) + "});"]
    return [f"  std::string {name}({sig}) const {{"] + body + ["  }"]


def arg_text(p: Param) -> str:
    return f"std::to_string({p.name})" if p.is_int else f"std::string({p.name})"


def emit_section(section: Section, out: list[str]) -> None:
    for child in section.children:
        emit_section(child, out)
    name = class_name(section.path)
    inits = ["_root(root)"] + [f"{member_name(c.name)}(root)" for c in section.children]
    out.append(f"struct {name} {{")
    out.append(f"  explicit {name}(const TranslationLookup& root) : {', '.join(inits)} {{}}")
    out.append(f"  {name}(const {name}&) = delete;")
    out.append(f"  {name}& operator=(const {name}&) = delete;\n")
    for leaf in section.leaves:
        out.extend(emit_accessor(leaf))
    if section.children:
        out.append("")
    out.append("  const TranslationLookup& _root;")
    for child in section.children:
        out.append(f"  const {class_name(child.path)} {member_name(child.name)};")
    out.append("};\n")


def emit_accessor_header(base: Section) -> str:
    out = [HEADER_NOTE, "#pragma once\n", "#include <cstdint>", "#include <string>",
           "#include <string_view>", "#include <vector>\n",
           '#include "app/provider/locale/translation_lookup.h"\n',
           "namespace zt::app::i18n {\n"]
    emit_section(base, out)
    out += ["}  // namespace zt::app::i18n", ""]
    return "\n".join(out)


def emit_entries(symbol: str, leaves: dict[str, Leaf], entries: dict[str, Entry],
                 storage: str) -> str:
    """The definition of one LocaleTable holding `entries` (other keys absent)."""
    out = []
    rows = []
    for i, (key_path, leaf) in enumerate(leaves.items()):
        entry = entries.get(key_path)
        if entry is None:
            rows.append("    {},")
        elif entry.kind == "text":
            rows.append(f"    {{EntryKind::text, {cpp_string(entry.text, leaf.params)}}},")
        elif entry.kind == "link":
            rows.append(f"    {{EntryKind::link, nullptr, TextKey::{enum_name(entry.link)}}},")
        elif entry.kind == "list":
            items = f"{symbol}Items{i}"
            out.append(f"{storage}const char* const {items}[] = {{"
                       + ", ".join(cpp_string(t, []) for t in entry.items) + "};")
            rows.append(f"    {{EntryKind::list, nullptr, {{}}, {items}, {len(entry.items)}}},")
        else:
            forms = f"{symbol}Forms{i}"
            texts = [cpp_string(entry.forms[f], leaf.params) if f in entry.forms else "nullptr"
                     for f in PLURAL_FORMS]
            out.append(f"{storage}const char* const {forms}[] = {{" + ", ".join(texts) + "};")
            rows.append(f"    {{EntryKind::plural, nullptr, {{}}, {forms}, {len(PLURAL_FORMS)}}},")
    out.append(f"{storage}const TableEntry {symbol}Entries[kTextKeyCount] = {{")
    out += rows
    out.append("};")
    return "\n".join(out)


def emit_table_cpp(tag_or_symbol: str, symbol: str, leaves, entries) -> str:
    prefix = f"{symbol}Data"
    return "\n".join([
        HEADER_NOTE,
        '#include "app/provider/locale/locale_table.h"\n',
        "namespace zt::app::i18n {\n",
        "namespace {",
        emit_entries(prefix, leaves, entries, ""),
        "}  // namespace\n",
        f"extern const LocaleTable {symbol};",
        f'const LocaleTable {symbol}{{"{tag_or_symbol}", {prefix}Entries}};\n',
        "}  // namespace zt::app::i18n", ""])


def emit_index_cpp(leaves: dict[str, Leaf]) -> str:
    out = [HEADER_NOTE, '#include "app/provider/locale/locale_table.h"\n',
           "namespace zt::app::i18n {\n"]
    out += [f"extern const LocaleTable {table_symbol(tag)};" for tag in LOCALES]
    out.append("")
    out.append("namespace {")
    for i, leaf in enumerate(leaves.values()):
        if leaf.params:
            out.append(f"const KeyParam kParams{i}[] = {{"
                       + ", ".join(f'{{"{p.name}", {"true" if p.is_int else "false"}}}'
                                   for p in leaf.params) + "};")
    out.append("}  // namespace\n")
    out.append("const KeyInfo kKeyInfos[kTextKeyCount] = {")
    for i, (path, leaf) in enumerate(leaves.items()):
        params = f"kParams{i}" if leaf.params else "nullptr"
        out.append(f'    {{"{path}", KeyKind::{leaf.kind}, {params}, {len(leaf.params)}}},')
    out.append("};\n")
    out.append("const LocaleTable* const kLocaleTables[kLocaleTableCount] = {")
    out += [f"    &{table_symbol(tag)}," for tag in LOCALES]
    out += ["};\n", "}  // namespace zt::app::i18n", ""]
    return "\n".join(out)


def write_if_changed(path: str, text: str) -> None:
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    except FileNotFoundError:
        pass
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def load_base(input_dir: str):
    base_path = os.path.join(input_dir, "en.json")
    if not os.path.exists(base_path):
        fail(base_path, "the English file is missing")
    tree, base_entries, leaves = read_base(base_path, load_json(base_path))
    check_links(base_path, {}, base_entries, leaves)
    return tree, base_entries, leaves


def load_locale(path: str, tree, base_entries, leaves) -> dict[str, Entry]:
    entries = read_locale(path, load_json(path), tree, leaves)
    check_links(path, entries, base_entries, leaves)
    return entries


def generate_all(input_dir: str, out_dir: str) -> None:
    tree, base_entries, leaves = load_base(input_dir)
    locale_entries = {"en": base_entries}
    for file in sorted(os.listdir(input_dir)):
        if not file.endswith(".json") or file == "en.json":
            continue
        tag = file[:-len(".json")]
        path = os.path.join(input_dir, file)
        if tag not in LOCALES:
            fail(path, f"'{tag}' is not a supported locale ({', '.join(LOCALES)})")
        locale_entries[tag] = load_locale(path, tree, base_entries, leaves)

    os.makedirs(out_dir, exist_ok=True)
    write_if_changed(os.path.join(out_dir, "strings_keys.g.h"), emit_keys_header(leaves))
    write_if_changed(os.path.join(out_dir, "strings.g.h"), emit_accessor_header(tree))
    write_if_changed(os.path.join(out_dir, "strings.g.cpp"), emit_index_cpp(leaves))
    for tag in LOCALES:
        write_if_changed(os.path.join(out_dir, f"strings_{tag}.g.cpp"),
                         emit_table_cpp(tag, table_symbol(tag), leaves,
                                        locale_entries.get(tag, {})))


def generate_table(input_dir: str, table_path: str, symbol: str, out_cpp: str) -> None:
    tree, base_entries, leaves = load_base(input_dir)
    entries = load_locale(table_path, tree, base_entries, leaves)
    os.makedirs(os.path.dirname(out_cpp) or ".", exist_ok=True)
    write_if_changed(out_cpp, emit_table_cpp(os.path.basename(table_path), symbol, leaves,
                                             entries))


def output_files(out_dir: str) -> list[str]:
    names = ["strings_keys.g.h", "strings.g.h", "strings.g.cpp"]
    names += [f"strings_{tag}.g.cpp" for tag in LOCALES]
    return [os.path.join(out_dir, name) for name in names]


def main(argv: list[str]) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--input", help="folder of the translation files")
    parser.add_argument("--list-outputs", action="store_true",
                        help="print the files --out receives (a CMake list) and stop")
    parser.add_argument("--out", help="output folder of the generated sources")
    parser.add_argument("--table", help="one extra locale file to emit as a table of its own")
    parser.add_argument("--symbol", help="C++ name of the extra table")
    parser.add_argument("--out-cpp", help="output file of the extra table")
    args = parser.parse_args(argv)
    if args.list_outputs:
        print(";".join(p.replace(os.sep, "/") for p in output_files(args.out or ".")), end="")
        return 0
    if not args.input:
        parser.error("--input is required")
    try:
        if args.table:
            if not args.symbol or not args.out_cpp:
                parser.error("--table needs --symbol and --out-cpp")
            generate_table(args.input, args.table, args.symbol, args.out_cpp)
        else:
            if not args.out:
                parser.error("--out is required")
            generate_all(args.input, args.out)
    except I18nError as e:
        print(f"gen_i18n: error: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
