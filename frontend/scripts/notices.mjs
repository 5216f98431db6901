// Writes the licence notices text: every npm package bundled into the page (the lockfile's
// packages that are not development-only) and every Debian package whose code is compiled into
// the program, each with its licence text, grouped by identical text.
//
// node scripts/notices.mjs --out FILE --version X.Y.Z [--compiled DEBIAN_PACKAGE]...
//                          [--system NAME]...
import { execFileSync } from "node:child_process";
import { existsSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const RULE = 72;
const here = dirname(dirname(fileURLToPath(import.meta.url)));

function parse_args(argv) {
  const args = { compiled: [], system: [] };
  for (let i = 0; i < argv.length; i += 2) {
    const [flag, value] = [argv[i], argv[i + 1]];
    if (value === undefined) throw new Error(`${flag} needs a value`);
    if (flag === "--out") args.out = value;
    else if (flag === "--version") args.version = value;
    else if (flag === "--compiled") args.compiled.push(value);
    else if (flag === "--system") args.system.push(value);
    else throw new Error(`unknown option ${flag}`);
  }
  if (!args.out || !args.version) throw new Error("--out and --version are required");
  return args;
}

// Debian's copyright files name some licences their own way; the list gives SPDX identifiers.
const DEBIAN_NAMES = { Expat: "MIT", "Expat with embedded exception": "MIT" };

// A licence expression with alternatives: the first one is the one we take.
function applied_licence(expression) {
  const bare = expression.replace(/^\(|\)$/g, "");
  const first = bare.split(/\s+(?:OR|or)\s+/)[0].trim();
  return DEBIAN_NAMES[first] ?? first;
}

function rights_holders(text) {
  const seen = [];
  for (const line of text.split("\n")) {
    const trimmed = line.trim();
    // A statement names a year or carries the sign; the licence's own prose about copyright
    // does neither.
    if (!/^(copyright\s+((\(c\)|©)\s*)?\d{4}|copyright\s+(\(c\)|©)|(\(c\)|©)\s)/i.test(trimmed)) continue;
    // A holder line is one line of the listing: a long one is cut at a word.
    const short = trimmed.length <= 100 ? trimmed : trimmed.slice(0, 100).replace(/\s+\S*$/, "") + " …";
    if (!seen.includes(short)) seen.push(short);
    if (seen.length === 3) break;
  }
  return seen;
}

function normalise(text) {
  return text.replace(/\r\n?/g, "\n").replace(/[ \t]+$/gm, "").replace(/^\n+|\n+$/g, "") + "\n";
}

function npm_components() {
  const lock = JSON.parse(readFileSync(join(here, "package-lock.json"), "utf8"));
  const found = [];
  for (const [path, entry] of Object.entries(lock.packages)) {
    if (path === "" || entry.dev || entry.devOptional) continue;
    const folder = join(here, path);
    const pkg = JSON.parse(readFileSync(join(folder, "package.json"), "utf8"));
    const file = readdirSync(folder).find((name) => /^(licen[cs]e|copying)(\.(md|txt))?$/i.test(name));
    if (!file) throw new Error(`${pkg.name}: no licence file`);
    const declared = typeof pkg.license === "string" ? pkg.license : pkg.license?.type;
    if (!declared) throw new Error(`${pkg.name}: no licence declared`);
    const text = normalise(readFileSync(join(folder, file), "utf8"));
    found.push({ name: pkg.name, version: pkg.version, declared, text, holders: rights_holders(text) });
  }
  return found;
}

// The first "License:" of a machine-readable Debian copyright file is the one of "Files: *".
function debian_component(name) {
  const file = `/usr/share/doc/${name}/copyright`;
  if (!existsSync(file)) throw new Error(`${name}: ${file} is missing`);
  const text = normalise(readFileSync(file, "utf8"));
  const licence = /^License:\s*(\S.*)$/m.exec(text)?.[1].trim();
  if (!licence) throw new Error(`${name}: no License field in ${file}`);
  const upstream = /^Upstream-Name:\s*(\S+)/m.exec(text)?.[1] ?? name;
  const version = execFileSync("dpkg-query", ["-W", "-f=${Version}", name], { encoding: "utf8" });
  const copyright = /^Copyright:\s*(\S.*)$/m.exec(text)?.[1].trim();
  return {
    name: upstream,
    version,
    declared: licence,
    text,
    holders: copyright ? [`Copyright ${copyright}`] : [],
  };
}

function render({ version, system }, components) {
  const rule = (ch) => ch.repeat(RULE);
  const lines = [
    `Velucarta ${version} — Avvisi di terze parti / Third-party notices`,
    rule("="),
    "Velucarta © Brontel. Tutti i diritti riservati. / All rights reserved.",
    "",
    "Velucarta include i componenti open source elencati qui sotto, ciascuno sotto la propria",
    "licenza, il cui testo segue.",
    "Velucarta includes the open-source components listed below, each under its own licence,",
    "whose text follows.",
    "",
    `Usati ma non distribuiti con il programma / Used but not distributed with the program: ${system.join(", ")}.`,
    "",
    "Questo file è generato da uno script: non modificarlo a mano. / This file is generated by a script: do not edit it by hand.",
    "",
    "COMPONENTS",
    rule("-"),
  ];
  const blocks = [];
  for (const c of components) {
    const applied = applied_licence(c.declared);
    const declared = applied === c.declared ? "" : ` (declared: ${c.declared})`;
    lines.push(`- ${c.name} ${c.version} — ${applied}${declared}`);
    if (c.holders.length) lines.push(`    ${c.holders.join("; ")}`);
    let block = blocks.find((b) => b.text === c.text);
    if (!block) blocks.push((block = { text: c.text, users: [] }));
    block.users.push(`${c.name} ${c.version}`);
  }
  lines.push("", "LICENSE TEXTS", rule("-"));
  blocks.forEach((block, index) => {
    lines.push(`[${index + 1}] Used by: ${block.users.join(", ")}`, "", block.text.trimEnd(), rule("-"));
  });
  return lines.join("\n") + "\n";
}

const args = parse_args(process.argv.slice(2));
const components = [...npm_components(), ...args.compiled.map(debian_component)].sort((a, b) =>
  a.name < b.name ? -1 : a.name > b.name ? 1 : 0,
);
writeFileSync(args.out, render(args, components));
