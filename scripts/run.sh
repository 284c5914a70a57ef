#!/usr/bin/env bash
# Installs what is missing, builds and installs Paneveil, and starts it.
#  - In a desktop session: the app starts in this session (lock icon in the
#    system tray, Control+Super+L / Control+Super+U); it registers its helper,
#    which the session bus starts on demand.
#  - With no display at all: a virtual X session of its own (Xvfb, a
#    compositor, a tray, a session bus, and folders for settings and login
#    files that go with it) runs the app, opens its popover, locks with
#    Control+Super+L, saves screenshots before and while locked, says where
#    they are, and stops everything.
# PANEVEIL_PREFIX chooses the install prefix (default: ~/.local).
#
# scripts/run.sh --uninstall removes what an earlier run installed: the
# installed files, the helper's login files and the launch-at-login entry the
# app wrote into your folders, and /etc/pam.d/paneveil if this script put it
# there. Your settings (~/.config/zelquor/Paneveil.conf) stay.
set -euo pipefail
cd "$(dirname "$0")/.."

prefix=${PANEVEIL_PREFIX:-$HOME/.local}
paneveil="$prefix/bin/paneveil"
data="$prefix/share/paneveil"
# What the install put in place, for --uninstall.
installed="$data/installed-files"
# Present when this script made /etc/pam.d/paneveil.
pam_made="$data/made-pam-service"
pam_system=/etc/pam.d/paneveil
pam_service="$data/pam.d/paneveil"
config="${XDG_CONFIG_HOME:-$HOME/.config}"
user_data="${XDG_DATA_HOME:-$HOME/.local/share}"
build=build/run

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# Whether a Debian package owns a file (the package's files are its own).
packaged() {
    command -v dpkg-query >/dev/null && dpkg-query -S "$1" >/dev/null 2>&1
}

uninstall() {
    local list=$installed
    # Installs by earlier versions of this script left only the build's list.
    if [ ! -f "$list" ] && grep -qxF "$paneveil" "$build/install_manifest.txt" 2>/dev/null; then
        list="$build/install_manifest.txt"
    fi
    if [ ! -f "$list" ]; then
        echo "Nothing to remove: no install by scripts/run.sh found in $prefix"
        return 0
    fi
    # Asked only of a helper that runs: asking would start one.
    local name
    name=$(sed -n 's/^Name=//p' "$data"/dbus-1/services/*.service 2>/dev/null | head -n 1)
    if [ -n "$name" ] && dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner "string:$name" 2>/dev/null | grep -q 'boolean true' \
        && "$paneveil" status 2>/dev/null | grep -q '^Locked'; then
        echo "Paneveil is locked; unlock it before removing it." >&2
        return 1
    fi
    # The app this install runs; the helper leaves by itself once its file is gone.
    local pid
    for pid in $(pgrep -u "$(id -u)" -fx "$paneveil" || true); do
        kill "$pid" 2>/dev/null || true
    done

    # The helper's login files the app copied from this install's templates:
    # removed where they are still the same file.
    local manager=
    [ -S "${XDG_RUNTIME_DIR:-/nonexistent}/systemd/private" ] && manager=yes
    local template copy
    for template in "$data"/dbus-1/services/* "$data"/systemd/user/* "$data"/autostart/*; do
        [ -f "$template" ] || continue
        case "$template" in
        "$data"/dbus-1/*) copy="$user_data/dbus-1/services/${template##*/}" ;;
        "$data"/systemd/*) copy="$config/systemd/user/${template##*/}" ;;
        *) copy="$config/autostart/${template##*/}" ;;
        esac
        cmp -s "$template" "$copy" || continue
        if [ -n "$manager" ] && [ "$template" != "${template#"$data"/systemd/}" ]; then
            systemctl --user disable "${template##*/}" >/dev/null 2>&1 || true
        fi
        rm -f "$copy"
        echo "Removed $copy"
    done
    # Entries the app wrote carry its mark (the launch-at-login entry, a
    # helper entry since turned off); the user's own have none and stay.
    local entry
    for entry in "$config"/autostart/*.desktop; do
        [ -f "$entry" ] && [ ! -L "$entry" ] || continue
        grep -qx 'X-Paneveil-Managed=true' "$entry" || continue
        grep -q "^Exec=\(\"\)\?$prefix/" "$entry" || continue
        rm -f "$entry"
        echo "Removed $entry"
    done
    [ -n "$manager" ] && systemctl --user daemon-reload >/dev/null 2>&1 || true

    # The PAM service, if this script made it and it is still as shipped.
    if [ -f "$pam_made" ] && [ -f "$pam_system" ]; then
        if packaged "$pam_system"; then
            echo "Leaving $pam_system: a package owns it now"
        elif cmp -s "$pam_service" "$pam_system"; then
            echo "Removing the PAM service $pam_system (needs root)"
            as_root rm -f "$pam_system"
        else
            echo "Leaving $pam_system: it was changed since it was installed"
        fi
    fi

    # The installed files; then the folders of Paneveil's own that are left empty.
    local file folders=()
    # CMake's list ends without a newline.
    while IFS= read -r file || [ -n "$file" ]; do
        case "$file" in
        "$prefix"/*) ;;
        *) continue ;;
        esac
        if [ -f "$file" ] || [ -L "$file" ]; then
            rm -f "$file"
        fi
        folders+=("${file%/*}")
    done <"$list"
    rm -f "$installed" "$pam_made"
    local folder
    for folder in "${folders[@]}"; do
        while [ "$folder" != "$prefix" ] && [ "$folder" != "${folder%/paneveil*}" ]; do
            rmdir "$folder" 2>/dev/null || break
            folder=${folder%/*}
        done
    done
    if [ -d "$user_data/dbus-1" ]; then
        dbus-send --session --type=method_call --dest=org.freedesktop.DBus /org/freedesktop/DBus \
            org.freedesktop.DBus.ReloadConfig >/dev/null 2>&1 || true
    fi
    echo "Removed Paneveil from $prefix. Your settings stay in $config/zelquor/Paneveil.conf; delete it to forget them."
}

case "${1:-}" in
"") ;;
--uninstall)
    uninstall
    exit
    ;;
*)
    echo "usage: scripts/run.sh [--uninstall]" >&2
    exit 2
    ;;
esac

scripts/install-deps.sh

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX="$prefix" -DPANEVEIL_BUILD_TESTS=OFF
cmake --build "$build" -j"$(nproc)"
# Stripped: the debugging information stays in the build. The PAM service
# is put in place below.
PANEVEIL_SKIP_PAM_INSTALL=1 cmake --install "$build" --strip >/dev/null
cp "$build/install_manifest.txt" "$installed"
echo "Installed into $prefix ('scripts/run.sh --uninstall' removes it again)"

# Unlocking checks the password through the PAM service "paneveil"; putting
# it into /etc/pam.d needs root. A file there that this script did not make
# is left alone.
if [ ! -e "$pam_system" ]; then
    echo "Installing the PAM service $pam_system (needs root)"
    as_root install -m 644 "$pam_service" "$pam_system"
    touch "$pam_made"
elif ! cmp -s "$pam_service" "$pam_system"; then
    if [ -f "$pam_made" ] && ! packaged "$pam_system"; then
        echo "Updating the PAM service $pam_system (needs root)"
        as_root install -m 644 "$pam_service" "$pam_system"
    else
        echo "Leaving $pam_system as it is; it differs from $pam_service" >&2
    fi
fi

if [ -n "${DISPLAY:-}" ] && { [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] || [ -S "${XDG_RUNTIME_DIR:-/nonexistent}/bus" ]; }; then
    # Let the user's session bus start the helper on demand.
    mkdir -p "$user_data/dbus-1/services"
    cp "$data"/dbus-1/services/*.service "$user_data/dbus-1/services/"
    dbus-send --session --type=method_call --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.ReloadConfig
    # The app is the copy started without a command.
    if pgrep -u "$(id -u)" -fx "$paneveil" >/dev/null; then
        echo "Paneveil is already running in this session."
    else
        nohup "$paneveil" >"${XDG_RUNTIME_DIR:-/tmp}/paneveil.log" 2>&1 &
        echo "Paneveil is running: click the lock icon in the system tray."
    fi
    echo "Control+Super+L locks; Control+Super+U and your password unlock."
    echo "'$paneveil status' and '$paneveil lock' work from a terminal too."
    exit 0
fi

echo "No desktop session here: starting a virtual X session with a compositor, a tray and its own session bus."
before=/tmp/paneveil-before-lock.png
locked=/tmp/paneveil-locked.png
rm -f "$before" "$locked"
demo=$(cat <<DEMO
set -u
# The compositor and the tray report every X error of their own (a window
# gone before they looked at it); that chatter is not Paneveil's.
xcompmgr 2>/dev/null & trayer --edge top --align right --widthtype request --height 28 --transparent false --SetDockType true 2>/dev/null &
sleep 1
"$paneveil" & app=\$!
for _ in \$(seq 1 50); do "$paneveil" status >/dev/null 2>&1 && break; sleep 0.2; done
echo "\$ paneveil status"; "$paneveil" status
# As a person would: click the lock icon in the tray, open the settings
# window from the popover ("Settings…", bottom left), then the popover again.
click_icon() {
    for window in \$(xdotool search --onlyvisible --classname paneveil 2>/dev/null); do
        eval "\$(xdotool getwindowgeometry --shell "\$window")"
        # The icon is the small one; the app's other windows are large.
        if [ "\$WIDTH" -le 64 ]; then
            xdotool mousemove \$((X + WIDTH / 2)) \$((Y + HEIGHT / 2)) click 1
            sleep 1
            return
        fi
    done
}
click_icon
popover=\$(xdotool search --onlyvisible --name '^Paneveil\$' 2>/dev/null | head -1)
if [ -n "\$popover" ]; then
    eval "\$(xdotool getwindowgeometry --shell "\$popover")"
    xdotool mousemove \$((X + 34)) \$((Y + HEIGHT - 24)) click 1
    sleep 1
    click_icon
fi
import -window root "$before"
# Control+Super+L from the keyboard closes the popover and locks.
xdotool key ctrl+super+l
for _ in \$(seq 1 50); do "$paneveil" status 2>/dev/null | grep -q '^Locked' && break; sleep 0.2; done
echo "\$ paneveil status"; "$paneveil" status
sleep 1
import -window root "$locked"
status=\$("$paneveil" status 2>&1)
kill \$app
case "\$status" in
    Locked*) ;;
    *) echo "Paneveil did not lock: 'paneveil status' says: \$status" >&2; exit 1 ;;
esac
DEMO
)
runtime=$(mktemp -d)
trap 'rm -rf "$runtime"' EXIT
# The app's settings and the helper's login files of this session go with it.
XDG_RUNTIME_DIR=$runtime XDG_CONFIG_HOME=$runtime/config XDG_DATA_HOME=$runtime/data \
    XDG_STATE_HOME=$runtime/state XDG_CACHE_HOME=$runtime/cache xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- bash -c "$demo"
for shot in "$before" "$locked"; do
    [ -s "$shot" ] || { echo "No screenshot was saved at $shot" >&2; exit 1; }
done
# A spot of the bare desktop, away from the app's windows, is darker by the tint.
red() { convert "$1" -format '%[fx:int(255*p{640,700}.r+0.5)]' info:; }
if [ "$(red "$locked")" -ge "$(red "$before")" ]; then
    echo "The screen was not tinted while locked (see $before and $locked)" >&2
    exit 1
fi
echo "Screenshots of the virtual screen: before locking $before, while locked $locked"
