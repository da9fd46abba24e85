#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# The library's folders are floors: a source includes headers of its own floor
# and of the floors below it, never of one above. Every folder is an include
# directory and headers are named by file name alone, so a header's floor is
# the folder that holds a file of that name.
set -eu
src=$1
floors="base files settings agent users audit boundary"

floor_rank() {
    rank=0
    for floor in $floors; do
        if [ "$floor" = "$1" ]; then
            echo "$rank"
            return
        fi
        rank=$((rank + 1))
    done
    echo "unknown floor '$1'" >&2
    exit 2
}

# One line per header: its file name and its floor's rank.
headers=$(mktemp)
trap 'rm -f "$headers"' EXIT
for floor in $floors; do
    rank=$(floor_rank "$floor")
    find "$src/$floor" -type f \( -name '*.hpp' -o -name '*.h' -o -name '*.hpp.in' \) |
        while read -r path; do
            name=$(basename "$path")
            echo "${name%.in} $rank $floor"
        done
done >"$headers"

status=0
duplicates=$(awk '{print $1}' "$headers" | sort | uniq -d)
if [ -n "$duplicates" ]; then
    echo "headers of the same name on two floors: $duplicates"
    status=1
fi

for dir in "$src"/*/; do
    floor=$(basename "$dir")
    rank=$(floor_rank "$floor")
    for file in $(find "$dir" -type f \( -name '*.cpp' -o -name '*.hpp' -o -name '*.c' -o -name '*.h' -o -name '*.in' \) | sort); do
        for included in $(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file"); do
            line=$(awk -v name="$(basename "$included")" '$1 == name {print; exit}' "$headers")
            [ -n "$line" ] || continue
            set -- $line
            if [ "$2" -gt "$rank" ]; then
                echo "${file#"$src"/} includes $included from $3/, a floor above $floor/"
                status=1
            fi
        done
    done
done
[ "$status" -ne 0 ] || echo "every include of src/ stays on its floor or below"
exit "$status"
