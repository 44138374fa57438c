# Sourced by the tests that run a guide's commands as written.
#   guide_blocks GUIDE DIR   writes each fenced code block of GUIDE to a file
#                            of its own in DIR (01, 02, ...), without the
#                            indent of the list item it stands in
guide_blocks() {
  mkdir -p "$2"
  awk -v dir="$2" '
    /^ *```/ { if (inside) { inside = 0 } else { inside = 1; n++; file = sprintf("%s/%02d", dir, n) } next }
    inside { sub(/^   /, ""); print > file }' "$1"
}
