#!/bin/sh
# Keeps the layering true and the README's map of it:
#  - the cores (shared/, helper/core/, dialog/core/, app/Models/,
#    app/Services/) include Qt Core headers only, no X11, xcb, D-Bus, PAM or
#    Wayland header, and no header of a folder outside the cores;
#  - every top-level folder with a CMakeLists.txt, and every folder under
#    platform/, has its row in the README's map.
# Usage: check-layering.sh <source root> <QtCore include folder>
# Prints "layering check passed", or one line per fault and then
# "layering check failed".
set -u
root=$1
qtcore=$2
cores="shared helper/core dialog/core app/Models app/Services"
faults=0

fault() {
    echo "$1"
    faults=$((faults + 1))
}

core_headers=$(cd "$root" && for folder in $cores; do
    [ -d "$folder" ] && find "$folder" -maxdepth 1 -name '*.h' -printf '%f\n'
done)

for folder in $cores; do
    [ -d "$root/$folder" ] || continue
    for file in $(cd "$root" && find "$folder" -maxdepth 1 \( -name '*.h' -o -name '*.cpp' \) | sort); do
        grep -n '^[[:space:]]*#[[:space:]]*include' "$root/$file" | while IFS= read -r line; do
            number=${line%%:*}
            header=$(echo "$line" | sed -n 's/.*#[[:space:]]*include[[:space:]]*[<"]\([^>"]*\)[>"].*/\1/p')
            case "$line" in
            *'"'*)
                case "$header" in
                *.moc | moc_*) ;;
                *)
                    if ! echo "$core_headers" | grep -qx "$(basename "$header")"; then
                        echo "$file:$number: the core includes \"$header\", which is not a core header"
                    fi
                    ;;
                esac
                ;;
            *)
                case "$header" in
                xcb/* | X11/* | security/* | wayland-* | dbus/* | libudev.h)
                    echo "$file:$number: the core includes the platform header <$header>"
                    ;;
                Q* )
                    if [ ! -e "$qtcore/$header" ] && [ ! -e "$qtcore/$(basename "$header")" ]; then
                        echo "$file:$number: the core includes <$header>, which is not a Qt Core header"
                    fi
                    ;;
                esac
                ;;
            esac
        done
    done
done > "${TMPDIR:-/tmp}/layering.$$"
while IFS= read -r line; do fault "$line"; done < "${TMPDIR:-/tmp}/layering.$$"
rm -f "${TMPDIR:-/tmp}/layering.$$"

# The map: rows of the README's table whose first cell names a folder.
map=$(grep '^| `' "$root/README.md" | sed 's/^| \([^|]*\)|.*/\1/')
has_row() {
    echo "$map" | grep -q "\`$1/\`"
}
for folder in $(cd "$root" && find . -mindepth 2 -maxdepth 2 -name CMakeLists.txt -printf '%h\n' | sed 's|^\./||' | sort); do
    case "$folder" in build* | .*) continue ;; esac
    # The platform folder is mapped by its children.
    [ "$folder" = platform ] && continue
    has_row "$folder" || fault "README.md: the map has no row for $folder/"
done
for folder in $(cd "$root" && find platform -mindepth 1 -maxdepth 1 -type d | sort); do
    has_row "$folder" || fault "README.md: the map has no row for $folder/"
done

if [ "$faults" -eq 0 ]; then
    echo "layering check passed"
else
    echo "layering check failed"
    exit 1
fi
