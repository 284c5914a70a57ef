#!/bin/sh
# Keeps the layering true and the README's map of it:
#  - each core (shared/, helper/core/, dialog/core/, app/Models/,
#    app/Services/) includes only what it is allowed: the C++ standard
#    library, Qt Core, and headers of its own folder and of the core folders
#    it depends on (below). Anything else, an X11, xcb, D-Bus, PAM, Wayland,
#    sound or Qt GUI header, is platform code and is refused;
#  - every top-level folder with a CMakeLists.txt, and every folder under
#    platform/, has its row in the README's map.
# Usage: check-layering.sh <source root> <QtCore include folder>
# Prints "layering check passed", or one line per fault and then
# "layering check failed".
set -u
root=$1
qtcore=$2
cores="shared helper/core dialog/core app/Models app/Services"
# The folders whose headers each core may include, its own first.
core_folders() {
    case "$1" in
    shared) echo "shared" ;;
    helper/core) echo "helper/core shared" ;;
    dialog/core) echo "dialog/core shared" ;;
    app/Models) echo "app/Models app/Services shared" ;;
    app/Services) echo "app/Services app/Models shared" ;;
    esac
}
# The two system libraries shared/ wraps, each in the one file that does.
system_header_allowed() {
    case "$1:$2" in
    shared/Log.cpp:syslog.h | shared/SettingsPayload.cpp:plist/plist.h) return 0 ;;
    esac
    return 1
}
# The C++20 standard library, its C headers included.
std_headers=" algorithm any array atomic barrier bit bitset charconv chrono codecvt compare complex concepts
 condition_variable coroutine deque exception execution expected filesystem format forward_list fstream
 functional future initializer_list iomanip ios iosfwd iostream istream iterator latch limits list locale map
 memory memory_resource mutex new numbers numeric optional ostream queue random ranges ratio regex
 scoped_allocator semaphore set shared_mutex source_location span sstream stack stdexcept stop_token streambuf
 string string_view strstream syncstream system_error thread tuple type_traits typeindex typeinfo
 unordered_map unordered_set utility valarray variant vector version
 cassert cctype cerrno cfenv cfloat cinttypes climits clocale cmath csetjmp csignal cstdarg cstddef cstdint
 cstdio cstdlib cstring ctime cuchar cwchar cwctype "
is_std_header() {
    case "$std_headers" in *[[:space:]]"$1"[[:space:]]*) return 0 ;; esac
    return 1
}
# Qt Core: a header of its include folder, by its own name or as QtCore/name.
is_qtcore_header() {
    case "$1" in
    */*) [ "${1%%/*}" = QtCore ] && [ "${1#QtCore/}" = "$(basename "$1")" ] && [ -f "$qtcore/${1#QtCore/}" ] ;;
    *) [ -f "$qtcore/$1" ] ;;
    esac
}
faults=0

fault() {
    echo "$1"
    faults=$((faults + 1))
}

headers_of() {
    (cd "$root" && for folder in "$@"; do
        [ -d "$folder" ] && find "$folder" -maxdepth 1 -name '*.h' -printf '%f\n'
    done)
}
core_headers=$(headers_of $cores)

for core in $cores; do
    [ -d "$root/$core" ] || continue
    allowed_headers=$(headers_of $(core_folders "$core"))
    for file in $(cd "$root" && find "$core" -maxdepth 1 \( -name '*.h' -o -name '*.cpp' \) | sort); do
        grep -n '^[[:space:]]*#[[:space:]]*include' "$root/$file" | while IFS= read -r line; do
            number=${line%%:*}
            header=$(echo "$line" | sed -n 's/.*#[[:space:]]*include[[:space:]]*[<"]\([^>"]*\)[>"].*/\1/p')
            case "$line" in
            *'"'*)
                case "$header" in
                *.moc | moc_*) ;;
                *)
                    name=$(basename "$header")
                    if echo "$allowed_headers" | grep -qx "$name"; then
                        :
                    elif echo "$core_headers" | grep -qx "$name"; then
                        echo "$file:$number: the core includes \"$header\" of another core; $core may use $(core_folders "$core" | sed 's/ /, /g') only"
                    else
                        echo "$file:$number: the core includes \"$header\", which is not a core header"
                    fi
                    ;;
                esac
                ;;
            *)
                if is_std_header "$header" || is_qtcore_header "$header" || system_header_allowed "$file" "$header"; then
                    :
                else
                    case "$header" in
                    Q* | q*.h)
                        echo "$file:$number: the core includes <$header>, which is not a Qt Core header"
                        ;;
                    *)
                        echo "$file:$number: the core includes the platform header <$header>"
                        ;;
                    esac
                fi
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
