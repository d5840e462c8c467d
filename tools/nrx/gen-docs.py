#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Generates nrx's man page and bash completion from nrx's own help texts.

Usage: gen-docs.py NRX OUT_MAN OUT_COMPLETION

The help of `nrx --help` gives the commands; `nrx COMMAND --help` gives each command's usage,
its own commands ("commands:" section) and its options ("options:" section), so the man page and
the completion always say what the program does.
"""
import re
import subprocess
import sys


def help_of(nrx, *args):
    return subprocess.run([nrx, *args, "--help"], check=True, capture_output=True, text=True).stdout


def section(text, name):
    """The lines of a help section ("commands:", "options:") up to the next blank line."""
    lines, inside = [], False
    for line in text.splitlines():
        if line.strip() == name + ":":
            inside = True
        elif inside and not line.strip():
            break
        elif inside:
            lines.append(line)
    return lines


def words(lines, pattern):
    found = []
    for line in lines:
        for word in re.findall(pattern, line):
            if word not in found:
                found.append(word)
    return found


def roff(text):
    return text.replace("\\", "\\e").replace("-", "\\-").replace("'", "\\(aq")


def main():
    nrx, man_out, completion_out = sys.argv[1:4]
    top = help_of(nrx)
    commands = [m.group(1) for line in section(top, "commands")
                if (m := re.match(r"\s{2}(\w+)\s", line)) and m.group(1) != "help"]
    version = subprocess.run([nrx, "--version"], check=True, capture_output=True, text=True).stdout.split()[1]

    man = [
        f'.TH NRX 1 "" "nrx {version}" "User Commands"',
        ".SH NAME",
        "nrx \\- a tour of NRFoundation and tools for a host's developers",
        ".SH SYNOPSIS",
        ".B nrx",
        "[\\fB\\-h\\fR] [\\fB\\-V\\fR] \\fICOMMAND\\fR [\\fIARGS\\fR]",
        ".SH DESCRIPTION",
        ".nf",
        roff(top.rstrip("\n")),
        ".fi",
    ]
    for command in commands:
        man += [".SH " + roff("nrx " + command).upper(), ".nf", roff(help_of(nrx, command).rstrip("\n")), ".fi"]
    man += [".SH ENVIRONMENT",
            ".TP", ".B NRX_SOCKETLOG_ROOT",
            "The socket\\-log root: logs are in its folder named after the bundle identifier.",
            ".TP", ".B XDG_DATA_HOME",
            "Without NRX_SOCKETLOG_ROOT, the socket\\-log root is "
            "$XDG_DATA_HOME/group.com.nerio.app/socketlog (~/.local/share when unset).",
            ".SH EXIT STATUS", "0 success, 1 the operation failed, 2 a usage error.",
            ".SH SEE ALSO", "sha256sum(1), jq(1), openssl(1), tail(1)"]
    with open(man_out, "w") as f:
        f.write("\n".join(man) + "\n")

    cases = []
    for command in commands:
        text = help_of(nrx, command)
        subcommands = [m.group(1) for line in section(text, "commands") if (m := re.match(r"\s{2}(\w+)\s", line))]
        options = words(section(text, "options"), r"(?<![\w-])(--?[\w][\w-]*)")
        cases.append(f'    {command}) subcommands="{" ".join(subcommands)}"; options="{" ".join(options)}" ;;')
    completion = f"""# bash completion for nrx, generated from its help texts
_nrx() {{
  local cur prev subcommands="" options=""
  cur="${{COMP_WORDS[COMP_CWORD]}}"
  prev="${{COMP_WORDS[COMP_CWORD-1]}}"
  if ((COMP_CWORD == 1)); then
    COMPREPLY=($(compgen -W "{' '.join(commands)} help --help --version" -- "$cur"))
    return
  fi
  case "${{COMP_WORDS[1]}}" in
{chr(10).join(cases)}
    help) COMPREPLY=($(compgen -W "{' '.join(commands)}" -- "$cur")); return ;;
  esac
  case "$prev" in
    --key|-k|--folder|-f) COMPREPLY=($(compgen -f -- "$cur")); return ;;
    --algorithm|-a) COMPREPLY=($(compgen -W "sha256 sha1 md5 siphash" -- "$cur")); return ;;
    --text|-t|--prefix|-p|--bundle|-b|--lines|-n|--since|-S|--until|-U|--grep|-g) return ;;
  esac
  if ((COMP_CWORD == 2)) && [[ -n $subcommands ]]; then
    COMPREPLY=($(compgen -W "$subcommands --help" -- "$cur"))
  elif [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
  else
    COMPREPLY=($(compgen -f -- "$cur"))
  fi
}}
complete -o filenames -F _nrx nrx
"""
    with open(completion_out, "w") as f:
        f.write(completion)


if __name__ == "__main__":
    main()
