#!/usr/bin/env bash
# Each man page's OPTIONS against its program's help text: an option one names and the other not
# is reported, so the pages cannot drift from the programs.
#
#   packaging/check-man-options.sh BIN_DIR MAN_DIR
set -euo pipefail
bin=${1:?usage: check-man-options.sh BIN_DIR MAN_DIR}
man=${2:?usage: check-man-options.sh BIN_DIR MAN_DIR}

# The options an option line of a help text begins with ("  -h, --help", "\t-B <baudrate>",
# "  --rider-kg KG, --saddle-kg KG").
help_options() {
  grep -E '^[[:space:]]+-' | grep -oP '(?:^\s+|,\s+)\K--?[A-Za-z?][A-Za-z0-9-]*' | sort -u
}
# The options in the tag lines (the line after .TP) of the page's OPTIONS section.
man_options() {
  sed -n '/^\.SH OPTIONS/,/^\.SH /p' "$1" | sed -n '/^\.TP/{n;p}' | sed 's/\\-/-/g; s/\\f[BIRP]//g' |
    grep -oP '(?<![\w-])--?[A-Za-z?][A-Za-z0-9-]*' | sort -u
}

status=0
check() {  # check PAGE HELP_TEXT
  local page=$1 text=$2 prog
  prog=$(basename "${page%.*}")
  local from_help from_man
  from_help=$(help_options <<<"$text")
  from_man=$(man_options "$page")
  if [ -z "$from_help" ] || [ -z "$from_man" ]; then
    echo "$prog: no options found (help: ${from_help:-none}; man page: ${from_man:-none})" >&2
    status=1
    return
  fi
  local only_help only_man
  only_help=$(comm -23 <(echo "$from_help") <(echo "$from_man"))
  only_man=$(comm -13 <(echo "$from_help") <(echo "$from_man"))
  [ -z "$only_help" ] || { echo "$prog: not in $(basename "$page"):" $only_help >&2; status=1; }
  [ -z "$only_man" ] || { echo "$prog: in $(basename "$page") but not in its help:" $only_man >&2; status=1; }
}

# padstream and portscout answer -? (on standard output or error, as their help goes).
# portscout's help text is fixed as its users know it and leaves out its later -p; the man page
# names it.
for p in padstream portscout; do
  extra=""
  [ "$p" = portscout ] && extra=$'\n\t-p'
  check "$man/$p.1" "$("$bin/$p" -? 2>&1 || true)$extra"
done
for p in matsim padview; do
  [ -x "$bin/$p" ] && check "$man/$p.1" "$("$bin/$p" --help)"
done
[ -x "$bin/matd" ] && check "$man/matd.8" "$("$bin/matd" --help)"
exit $status
