#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# The built library exports exactly the operations listed, under its soname.
set -eu
lib=$1
expected=$2
soname=$(readelf -d "$lib" | sed -n 's/.*Library soname: \[\(.*\)\].*/\1/p')
if [ "$soname" != "libsnmpusers.so.6" ]; then
    echo "soname is '$soname', expected libsnmpusers.so.6"
    exit 1
fi
actual=$(nm -D --defined-only "$lib" | awk '$2 ~ /^[TtWwDdBbRr]$/ && $3 !~ /^SNMPUSERS_/ {print $3}' | sed 's/@.*//' | sort)
want=$(grep -v '^#' "$expected" | sort)
if [ "$actual" != "$want" ]; then
    echo "exported symbols differ (< expected, > actual):"
    printf '%s\n' "$want" > /tmp/exports.want.$$
    printf '%s\n' "$actual" > /tmp/exports.actual.$$
    diff /tmp/exports.want.$$ /tmp/exports.actual.$$ || true
    rm -f /tmp/exports.want.$$ /tmp/exports.actual.$$
    exit 1
fi
echo "soname $soname, $(printf '%s\n' "$actual" | wc -l) exported operations as expected"
