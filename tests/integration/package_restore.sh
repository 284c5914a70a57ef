#!/bin/sh
# Purges the package if tst_package installed it and did not get to purge it
# itself (it failed hard or was killed), so the machine is left as found.
# usage: package_restore.sh PACKAGE_FOLDER
set -e
marker="$1/installed-by-test"
[ -e "$marker" ] || exit 0
echo "Purging the paneveil package tst_package left installed"
# Another program may hold dpkg's lock for a while.
for _ in $(seq 1 60); do
    DEBIAN_FRONTEND=noninteractive dpkg --purge paneveil && break
    sleep 2
done
state=$(dpkg-query -W -f='${db:Status-Status}' paneveil 2>/dev/null || true)
if [ -n "$state" ] && [ "$state" != not-installed ]; then
    echo "paneveil is still $state" >&2
    exit 1
fi
rm -f "$marker"
