#!/bin/sh
# Test names that change with every build (a parameter shown as its bytes or
# as an address) cannot be compared from one run to the next.
bad=$("$1" -N | grep -E 'GetParam\(\) = ([0-9]+-byte object <|0x[0-9a-fA-F]{6,})')
[ -z "$bad" ] || { echo "parameters shown as bytes or addresses:"; echo "$bad"; exit 1; }
